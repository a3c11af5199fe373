/*
 * Decides from a status record whether the open Set may be edited, and words the refusals, labels
 * and Bank limit messages. The same three conditions, read-only mode, playback-only mode and a
 * lost lock, appear in isSetWritable(), blockIfNotWritable() and describeReadOnlyReason(), so a
 * change to one belongs in all three. No state is kept between calls: boxes and status messages go
 * out through functions the caller passes in, and the two box functions at the end have the
 * fitting signature for that.
 */
#include "setlifecycle/WriteGuard.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceModes.h"
#include "ui/WindowFirstShow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string_view>

namespace plinova
{
namespace
{
const juce::String actionDisabledTitle { "Action Disabled" };

// juce::String expects plain ASCII from a char literal, so texts with a dash or a middle dot have
// to be decoded as UTF-8 here.
juce::String utf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// An empty name with number 2 gives "Instance 2".
juce::String otherOwnerText (const InstanceStatusRecord& status)
{
    return status.otherOwnerName.isNotEmpty() ? status.otherOwnerName
                                              : "Instance " + juce::String (status.otherOwnerNumber);
}

juce::String modeRefusalText (const char* modeName)
{
    return juce::String ("This instance cannot modify the Set in ") + modeName
           + " mode.\n\nUse Save As (or reopen the Set as the read-write owner) to make changes to a writable file.";
}
} // namespace

// The record holds the mode as an int, hence the casts. Modes other than the two named here pass
// as long as the lock is not lost.
bool isSetWritable (const InstanceStatusRecord& status)
{
    return status.mode != (int) InstanceMode::ReadOnly && status.mode != (int) InstanceMode::PlaybackOnly
           && status.ownership != InstanceStatusRecord::lost;
}

bool blockIfNotWritable (const InstanceStatusRecord& status, const juce::File& openSetFile, CoordinationLog& log,
                         const juce::String& operationName, const MessageBoxFunction& showWarning)
{
    // The box is optional: without a function the refusal is still returned, and logged where the
    // branch logs.
    const auto show = [&] (const juce::String& text)
    {
        if (showWarning)
            showWarning (actionDisabledTitle, text);
    };

    if (status.mode == (int) InstanceMode::ReadOnly)
    {
        log.logWriteBlockedReadOnly (openSetFile, operationName);
        show (modeRefusalText ("Read-Only"));
        return true;
    }
    if (status.mode == (int) InstanceMode::PlaybackOnly)
    {
        log.logWriteBlockedPlaybackOnly (openSetFile, operationName);
        show (modeRefusalText ("Playback-Only"));
        return true;
    }
    // Reached only when neither mode applied, so a read-only instance that also lost the lock is
    // told about its mode, not about the new owner.
    if (status.ownership == InstanceStatusRecord::lost)
    {
        show ("This instance no longer owns the Set lock (it was taken over by " + otherOwnerText (status)
              + "). Editing is disabled.\n\nUse Save As to write the current state to a new Set file.");
        return true;
    }
    return false;
}

// Tests in the same order as blockIfNotWritable(), so the editor's text and the box give the same
// reason.
juce::String describeReadOnlyReason (const InstanceStatusRecord& status)
{
    if (status.mode == (int) InstanceMode::ReadOnly)
        return utf8 ("View only \xe2\x80\x94 this Set is open read-only.");
    if (status.mode == (int) InstanceMode::PlaybackOnly)
        return utf8 ("Playback-only \xe2\x80\x94 editing is disabled.");
    if (status.ownership == InstanceStatusRecord::lost)
        return "Lock taken by " + otherOwnerText (status) + utf8 (" \xe2\x80\x94 editing is disabled.");
    return {};
}

juce::String instanceModeLabel (int mode)
{
    // There is no default case, so a compiler can warn about an enum value without a label. A
    // number outside the enum falls through to "R/W" below.
    switch ((InstanceMode) mode)
    {
        case InstanceMode::Normal:       return "R/W";
        case InstanceMode::ReadOnly:     return "R/O";
        case InstanceMode::PlaybackOnly: return "P/O";
        case InstanceMode::Emergency:    return "Emergency";
        case InstanceMode::Protected:    return "Protected";
        case InstanceMode::EditCopy:     return "Copy R/W";
        case InstanceMode::MonitorOnly:  return "Monitor";
    }
    return "R/W";
}

juce::String instanceStatusLabel (const InstanceStatusRecord& status)
{
    return status.instanceName + utf8 (" \xc2\xb7 ") + instanceModeLabel (status.mode);
}

CartEditorWritableState cartEditorWritableState (const InstanceStatusRecord& status)
{
    CartEditorWritableState state;
    state.writable = isSetWritable (status);
    // The reason stays empty while writable, so two writable states compare equal.
    if (! state.writable)
        state.reason = describeReadOnlyReason (status);
    return state;
}

juce::String bankLimitStatusText (const juce::String& action)
{
    return "Bank limit (" + juce::String (bankLimit) + ") reached - " + action + " blocked.";
}

juce::String bankLimitBoxTitle()
{
    return "Bank limit reached";
}

// The action opens a sentence here but stands in mid-line in the status text, so one wording, such
// as "Import", has to suit both.
juce::String bankLimitBoxText (const juce::String& action)
{
    return "Plinova Sets are limited to " + juce::String (bankLimit) + " Banks. " + action
           + " would exceed that limit, so it was not performed.\n\nDelete one or more Banks to get below "
           + juce::String (bankLimit) + ", then try again.";
}

// Both outputs are independent: either function may be empty, and the other still gets its text.
void reportBankLimitReached (const juce::String& action, const std::function<void (const juce::String&)>& showStatusMessage,
                             const MessageBoxFunction& showInformation)
{
    if (showStatusMessage)
        showStatusMessage (bankLimitStatusText (action));
    if (showInformation)
        showInformation (bankLimitBoxTitle(), bankLimitBoxText (action));
}

// Differs from the information box below only in its icon, so a change to the button or the
// placing belongs in both.
void showWarningBoxAsync (const juce::String& title, const juce::String& message)
{
    showAlertPlaced (juce::MessageBoxOptions()
                         .withIconType (juce::MessageBoxIconType::WarningIcon)
                         .withTitle (title)
                         .withMessage (message)
                         .withButton ("OK"));
}

void showInformationBoxAsync (const juce::String& title, const juce::String& message)
{
    showAlertPlaced (juce::MessageBoxOptions()
                         .withIconType (juce::MessageBoxIconType::InfoIcon)
                         .withTitle (title)
                         .withMessage (message)
                         .withButton ("OK"));
}
} // namespace plinova

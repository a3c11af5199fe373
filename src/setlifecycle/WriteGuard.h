#pragma once

#include "setlifecycle/InstanceStatusRecord.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
class CoordinationLog;

// The write guard every editing operation of the open Set asks first, and the
// texts that show how this instance holds the Set. Message thread only. The main
// component forwards to these with its status record, its open Set file, its
// coordination log and a way to show a box.

// Shows a box with a title and a message (the framework's asynchronous box).
using MessageBoxFunction = std::function<void (const juce::String& title, const juce::String& message)>;

// False in the read-only and playback-only modes and after the lock was lost.
bool isSetWritable (const InstanceStatusRecord& status);

// True when the operation must not run: logs the refusal (for the two modes) and
// shows the "Action Disabled" box. False when it may go on.
bool blockIfNotWritable (const InstanceStatusRecord& status, const juce::File& openSetFile, CoordinationLog& log,
                         const juce::String& operationName, const MessageBoxFunction& showWarning);

// The text the cue editor shows while editing is disabled; empty when writable.
juce::String describeReadOnlyReason (const InstanceStatusRecord& status);

// "R/W", "R/O", "P/O", "Emergency", "Protected", "Copy R/W", "Monitor".
juce::String instanceModeLabel (int mode);
// The status bar's instance label: name, " · ", mode label.
juce::String instanceStatusLabel (const InstanceStatusRecord& status);

// What the open cue editor must show: writable, and the reason when not.
struct CartEditorWritableState
{
    bool writable = true;
    juce::String reason;

    bool operator== (const CartEditorWritableState&) const = default;
};
CartEditorWritableState cartEditorWritableState (const InstanceStatusRecord& status);

// The 40-Bank limit message: the status text (also shown as a toast) and the box.
constexpr int bankLimit = 40;
juce::String bankLimitStatusText (const juce::String& action);
juce::String bankLimitBoxTitle();
juce::String bankLimitBoxText (const juce::String& action);
void reportBankLimitReached (const juce::String& action, const std::function<void (const juce::String&)>& showStatusMessage,
                             const MessageBoxFunction& showInformation);

// The framework's asynchronous boxes with one OK button.
void showWarningBoxAsync (const juce::String& title, const juce::String& message);
void showInformationBoxAsync (const juce::String& title, const juce::String& message);
} // namespace plinova

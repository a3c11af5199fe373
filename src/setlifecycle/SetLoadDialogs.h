#pragma once

#include "ui/ModalDialogLauncher.h"
#include "ui/SetLockConflictDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The questions and warnings of opening and switching Sets, behind one seam:
// the program shows the real windows, a test answers them itself. Every
// function returns at once; answers come through the callbacks.
struct SetLoadDialogs
{
    using LockConflictResult = SetLockConflictDialog::Result;

    // A warning with one OK button; nothing waits for it, nor is anything
    // else held up while it shows.
    std::function<void (const juce::String& title, const juce::String& text)> warning;
    // The lock-conflict dialog; Escape answers Cancel, so a choice always
    // comes. For a load the program started by itself (DialogOrigin::program)
    // it opens without the modal state, and closing it without a choice
    // (Escape, dismissDialogWindow) answers Cancel too. Answers the window
    // (null when there is none to show).
    std::function<juce::DialogWindow* (const SetLockConflictDialog::Params& params,
                                       std::function<void (LockConflictResult)> onResult, DialogOrigin origin)>
        lockConflict;
    // A confirmation with an information badge; the index of the chosen
    // button, -1 when the window was closed without one.
    std::function<void (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                        std::function<void (int)> onResult)>
        confirm;

    // The program's windows, centred on `owner`.
    static SetLoadDialogs onScreen (juce::Component* owner);
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plinova
{
// Whom a dialog answers. One the operator asked for (a menu command, closing
// the program) opens modally: nothing else takes input until it is answered.
// One the program raises by itself (the end of a background job, a file
// another start of the program handed over) opens without the modal state:
// the cart wall, its keys and MIDI play on, and Escape in it is the cart
// wall's panic before it closes the dialog.
enum class DialogOrigin
{
    operatorRequest,
    program
};

// Puts a dialog's content on screen: themes the content's whole component
// tree, then opens it asynchronously and modally in a native-framed,
// fixed-size dialog window with the dialogBackground colour, over the window
// it was opened from (showModalDialogOver: `owner`'s, unless another window
// is modal or active); Escape closes it. The window owns and deletes the
// content when it closes. Answers the window (owned by the desktop; it
// deletes itself).
// A resizable window (for maintenance views) keeps everything else the same.
juce::DialogWindow* launchModalDialog (juce::Component* owner, const juce::String& title,
                                       std::unique_ptr<juce::Component> content, bool resizable = false);

// The window of launchModalDialog for content as it is (not themed here), as
// the framework's dialog launcher makes it (sized the same) but off the
// desktop: shown modal over the window it was opened from, owned by it
// (showModalDialogOver, with `owner` the component it was opened from; may
// be null). Without a title bar the window has no frame of its own and the
// content, at its own size, draws all of it (the framework's title bar of
// height 0).
juce::DialogWindow* launchModalDialogWindow (juce::Component* owner, const juce::String& title,
                                             std::unique_ptr<juce::Component> content, bool resizable = false,
                                             bool withTitleBar = true);

// The window of launchModalDialogWindow centred on the screen, whichever
// window is active, and owned by none (showModalWindowPlaced).
juce::DialogWindow* launchModalDialogWindowOnScreen (const juce::String& title, std::unique_ptr<juce::Component> content,
                                                     bool resizable = false);

// The same window without the modal state, for what the program shows by
// itself (the end of a background job, a Set opened at start) while the
// operator may be playing: every other window keeps its clicks, and the
// keyboard stays where it is when the window appears. Keys it gets (after a
// click on it, or from a window manager that gave it the keyboard) and does
// not use itself go on to `owner`, as if the owner had them; Escape goes to
// `owner` first and then closes it. It stays above the program's other
// windows, and closes when `owner` goes. Answers the window (owned by the
// desktop; it deletes itself and the content when closed).
// `onDismissed` runs when the window closes without an answer: by Escape,
// its close box or dismissDialogWindow (not when `owner` goes, nor when the
// content closes it with closeDialogWindow). Without a title bar the window
// has no frame of its own and the content draws all of it (the framework's
// title bar of height 0, as the lock-conflict dialog has it).
juce::DialogWindow* launchNonModalDialog (juce::Component& owner, const juce::String& title,
                                          std::unique_ptr<juce::Component> content,
                                          std::function<void()> onDismissed = {}, bool withTitleBar = true);

// Whether a window came from launchNonModalDialog.
bool isNonModalDialogWindow (const juce::Component& window);

// Closes a window of either launcher: ends a modal one's modal state, hides a
// non-modal one. Each deletes itself and its content afterwards, on a later
// turn of the message loop.
void closeDialogWindow (juce::DialogWindow& window);

// Closes a window of either launcher unanswered, as Escape in it would (but
// without the panic): a non-modal one runs its onDismissed; a modal one ends
// its modal state as closeDialogWindow does. A window already closing is
// left as it is.
void dismissDialogWindow (juce::DialogWindow& window);
} // namespace plinova

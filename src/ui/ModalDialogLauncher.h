#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// Puts a dialog's content on screen: themes the content's whole component
// tree, then opens it asynchronously and modally in a native-framed,
// fixed-size dialog window with the dialogBackground colour, centred around
// `owner`; Escape closes it. The window owns and deletes the content when it
// closes. Answers the window (owned by the desktop; it deletes itself).
// A resizable window (for maintenance views) keeps everything else the same.
juce::DialogWindow* launchModalDialog (juce::Component* owner, const juce::String& title,
                                       std::unique_ptr<juce::Component> content, bool resizable = false);

// The same window without the modal state, for what the program shows by
// itself (the end of a background job, a Set opened at start) while the
// operator may be playing: every other window keeps its clicks, and the
// keyboard stays where it is when the window appears. Keys it gets (after a
// click on it, or from a window manager that gave it the keyboard) and does
// not use itself go on to `owner`, as if the owner had them; Escape goes to
// `owner` first and then closes it. It stays above the program's other
// windows, and closes when `owner` goes. Answers the window (owned by the
// desktop; it deletes itself and the content when closed).
juce::DialogWindow* launchNonModalDialog (juce::Component& owner, const juce::String& title,
                                          std::unique_ptr<juce::Component> content);

// Whether a window came from launchNonModalDialog.
bool isNonModalDialogWindow (const juce::Component& window);

// Closes a window of either launcher: ends a modal one's modal state, hides a
// non-modal one. Each deletes itself and its content afterwards, on a later
// turn of the message loop.
void closeDialogWindow (juce::DialogWindow& window);
} // namespace plinova

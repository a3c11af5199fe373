#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Shows a window made off the desktop (its constructor told not to add it):
// centres it at its own size around `around` (the screen when null), and only
// then puts it on the desktop and makes it visible. A window made on the
// desktop straight away exists there first at the framework's smallest size
// (128 x 128) in the screen's top-left corner and is sized and moved after;
// a window manager may take it in at that first size and place, the more so
// on a busy machine or when the operator clicks and types while it appears.
// The window then keeps that place while a window manager takes it in
// (keepShownWindowPlaced).
void showWindowPlaced (juce::ResizableWindow& window, juce::Component* around = nullptr);

// The same for a modal window: it enters its modal state as it is shown, and
// takes the keyboard. Shown first and made modal after, it would appear as a
// window that the window modal until then (the one it was opened from)
// blocks, and the framework would bring that window to the front over it.
// Once the window is dismissed, the modal manager calls `callback` (it takes
// it over) and deletes the window when `deleteWhenDismissed`.
void showModalWindowPlaced (juce::ResizableWindow& window, juce::Component* around,
                            juce::ModalComponentManager::Callback* callback, bool deleteWhenDismissed);

// A modal dialog (a question, a chooser, a dialog of the program's own) made
// off the desktop, shown as showModalWindowPlaced shows it over the window it
// was opened from (windowOpenedFrom of `openedFrom`) and owned by that window
// (setWindowOwner): a window manager keeps it above that window, raises it
// with it, and gives it the keyboard.
void showModalDialogOver (juce::ResizableWindow& dialog, juce::Component* openedFrom,
                          juce::ModalComponentManager::Callback* callback, bool deleteWhenDismissed);

// For a window put on the screen in this turn of the message loop: keeps the
// size and place it was shown at until a window manager has taken it in.
// A window manager reads the place a window asks for from its size hints
// when it takes the window in, which on a busy machine may be well after the
// window was shown. Meanwhile the framework (JUCE 7 on X11)
// - writes a resizable window's size limits over those hints, without the
//   place, each time it hears the window moved or was resized: the window
//   manager then puts it where its own policy says (openbox: the screen's
//   top-left corner). So the window's peer is given no size limits until the
//   window first moves (the window manager framing it), when the framework
//   hands them back;
// - sends the window's place to the X server again the first time it paints
//   it, as it then knows it: a window manager framing the window may just
//   have had the frame in the screen's top-left corner, so the window would
//   be sent there. So the window is painted now, before the window manager
//   can have touched it.
void keepShownWindowPlaced (juce::Component& window);

// The window that a window opened now from `openedFrom` (may be null)
// belongs over: the topmost modal window on screen (the operator works in it:
// it keeps every other window from input), else the active window (the one
// the operator's last click or key went to: a window of its own, such as the
// Set settings or the cue editor, asks its questions through the main
// component), else the window holding `openedFrom`; null (the screen) when
// there is none.
juce::Component* windowOpenedFrom (juce::Component* openedFrom);

// Whether a window the framework keeps above the others is on screen (a
// window opened meanwhile must come above it too, as the framework's own
// dialogs do).
bool anyAlwaysOnTopWindowShowing();

// An alert box (juce::AlertWindow::showAsync) over the window it was opened
// from (the window of windowOpenedFrom, unless the options name a component
// of their own), owned by that window (setWindowOwner), that keeps the place
// it is shown at (keepShownWindowPlaced).
void showAlertPlaced (const juce::MessageBoxOptions& options, std::function<void (int)> onResult = {});
} // namespace plinova

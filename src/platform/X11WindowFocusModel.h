#pragma once

namespace plinova
{
// Takes WM_TAKE_FOCUS out of a top-level X window's WM_PROTOCOLS (the
// framework lists it on every window it makes); call it before the window is
// shown. A window manager then gives the window the input focus by itself,
// as the window's input hint asks, and sends it no WM_TAKE_FOCUS to answer.
//
// The framework answers that message whenever it gets to it, by setting the
// input focus on the window with the message's timestamp. A window manager
// may activate the window and, right after, give the focus to a window that
// has just appeared, at the same timestamp (openbox takes the time of an
// event still in its queue for both): the late answer then takes the focus
// back from the new window, and the X server lets it, the times being equal.
//
// Message thread, with `nativeWindow` a peer's native handle (an X window)
// on JUCE's display; nothing without one.
void leaveFocusToWindowManager (void* nativeWindow);
} // namespace plinova

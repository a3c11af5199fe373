#pragma once

namespace plinova
{
// Names the window a top-level X window belongs to (WM_TRANSIENT_FOR), as a
// dialog has an owner window on Windows: a window manager keeps the window
// above its owner, in the owner's layer, and raises it whenever the owner is
// raised, so a click on the owner cannot bury it. Set it before the window is
// shown (a window manager reads it when it takes the window in).
//
// Message thread, with `nativeWindow` and `ownerNativeWindow` peers' native
// handles (X windows) on JUCE's display; nothing without both.
void setWindowOwner (void* nativeWindow, void* ownerNativeWindow);
} // namespace plinova

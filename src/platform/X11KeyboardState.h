#pragma once

#include <optional>

namespace plinova
{
// Whether the X server holds a key down, asked on a connection of our own.
// JUCE tells an auto-repeat from a real release by peeking at the next queued
// event; when the repeated press has not reached the queue yet (a busy
// machine), it reports the key up and at once down again. The server's own
// key map is not fooled: a held key stays down there until it is let go.
// `juceKeyCode` is a juce::KeyPress key code. False without a display.
bool isKeyHeldOnXServer (int juceKeyCode);

// The same, telling "up" from "cannot say" (no display, or a key the server
// has no key code for): the key is down or up on the server, else nothing.
std::optional<bool> keyDownOnXServer (int juceKeyCode);

// Whether events the X server sent to the program's own display connection
// (JUCE's) wait unhandled, in Xlib's queue or unread on the socket: a key's
// release (or a press the server repeated while the key was down) that the
// window has still to see may be among them. Message thread; false without
// JUCE's display.
bool programHasUnhandledXEvents();
} // namespace plinova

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

// Asks the X server to repeat a held key on the program's own display
// connection (JUCE's) as presses alone, without a release before each. JUCE
// tells a repeat's release from a real one by peeking at the next queued
// event; when the window is seconds behind its events (a busy machine), the
// repeated press may not be queued yet, the release is taken for real, and
// the next repeat presses the pad again. False when there is no display or
// the server cannot (the releases then still come). Message thread.
bool makeKeyAutoRepeatDetectable();

// Whether events the X server sent to the program's own display connection
// (JUCE's) before this call wait unhandled: a key's release (or a press the
// server repeated while the key was down) that the window has still to see
// may be among them. A round trip on that connection first brings in what the
// server has sent but not yet written. Message thread; false without JUCE's
// display.
bool programHasUnhandledXEvents();
} // namespace plinova

#pragma once

#include <memory>

namespace plinova
{
// Makes sure no X event waits in the display connection's queue while the
// message loop sleeps.
//
// JUCE reads the X connection only when its socket turns readable. Any other
// call that talks to the server on the message thread (asking where the mouse
// is, which window has the focus: a popup menu does both twenty times a
// second) also reads whatever events had arrived into Xlib's queue, where the
// socket no longer shows them. They then wait for the next X traffic of any
// kind: a click on a menu item, a key or a pad press taken seconds late, or
// together with the next click. While one exists, every event read into the
// queue wakes the message loop; if the events are still queued then, and the
// socket has nothing new for JUCE's own reader, the connection sends itself an
// empty message, whose arrival makes JUCE read the whole queue in order.
//
// One at a time, made and destroyed on the message thread once JUCE's display
// is open; without an X display it does nothing.
class X11EventQueueWake
{
public:
    X11EventQueueWake();
    ~X11EventQueueWake();

    X11EventQueueWake (const X11EventQueueWake&) = delete;
    X11EventQueueWake& operator= (const X11EventQueueWake&) = delete;

    // True once the queue is watched (an X display, JUCE's connection open).
    bool isActive() const noexcept;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};
} // namespace plinova

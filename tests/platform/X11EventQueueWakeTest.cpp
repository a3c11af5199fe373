#include "platform/X11EventQueueWake.h"

#include "common/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Last: the X11 headers' macros (None, Bool) would break the headers after them.
#include <X11/Xlib.h>
#undef KeyPress

#include <dlfcn.h>

#include <cstdlib>

using namespace plinova;

namespace
{
struct CloseRequestCounter : juce::Component
{
    void userTriedToCloseWindow() override { ++requests; }
    int requests = 0;
};

// Asks the window to close, as a window manager does, from a connection of
// this test's own; answers once the server has taken the message.
bool sendCloseRequestFromAnotherClient (unsigned long window)
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return false;
    auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<Atom (*) (Display*, const char*, Bool)> (dlsym (x11, "XInternAtom"));
    auto sendEvent = reinterpret_cast<Status (*) (Display*, Window, Bool, long, XEvent*)> (dlsym (x11, "XSendEvent"));
    auto sync = reinterpret_cast<int (*) (Display*, Bool)> (dlsym (x11, "XSync"));
    auto closeDisplay = reinterpret_cast<int (*) (Display*)> (dlsym (x11, "XCloseDisplay"));
    if (openDisplay == nullptr || internAtom == nullptr || sendEvent == nullptr || sync == nullptr || closeDisplay == nullptr)
        return false;
    Display* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = internAtom (display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long) internAtom (display, "WM_DELETE_WINDOW", False);
    message.xclient.data.l[1] = CurrentTime;
    const bool sent = sendEvent (display, window, False, NoEventMask, &message) != 0;
    sync (display, False);
    closeDisplay (display);
    return sent;
}

// A window on the desktop, never shown, so it paints nothing: no X traffic
// of its own.
class X11EventQueueWakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            GTEST_SKIP() << "needs an X display";
        window.setBounds (40, 40, 120, 80);
        window.addToDesktop (0);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
        ASSERT_TRUE (test::runPendingMessages());
    }

    // A close request from another client, read into the program's
    // connection's queue by a question the message thread asks the server:
    // the server has passed the message on to the program's connection, and
    // the answer comes after it, so the message is queued.
    bool queueCloseRequest()
    {
        if (! sendCloseRequestFromAnotherClient (handle))
            return false;
        juce::Desktop::getMousePosition();
        return true;
    }

    CloseRequestCounter window;
    unsigned long handle = 0;
};
} // namespace

// An event that arrives while the message thread asks the server something
// else (here where the mouse is, as a popup menu does many times a second) is
// read into the connection's queue by that call, and the socket no longer
// shows it. With nothing else happening on the display it must still reach
// its window.
TEST_F (X11EventQueueWakeTest, AnEventReadByAnotherCallReachesItsWindowWithNothingElseHappening)
{
    X11EventQueueWake wake;
    ASSERT_TRUE (wake.isActive());

    ASSERT_TRUE (queueCloseRequest());
    EXPECT_EQ (window.requests, 0);

    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return window.requests == 1; }));
}

// A watch that goes while the loop has still to take its last wake (the
// program's tests make one after another in one process) leaves the next
// watch free to wake the loop for what gets queued in its time.
TEST_F (X11EventQueueWakeTest, AWatchAfterOneThatWentWithAWakeUntakenStillWakesTheLoop)
{
    {
        X11EventQueueWake first;
        ASSERT_TRUE (first.isActive());
        // The queued request wakes the loop; the watch goes before the loop
        // runs.
        ASSERT_TRUE (queueCloseRequest());
    }

    X11EventQueueWake second;
    ASSERT_TRUE (second.isActive());
    ASSERT_TRUE (queueCloseRequest());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return window.requests == 2; }));
}

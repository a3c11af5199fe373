/*
 * Records what happens to the root window's direct children over a private X connection, and sends
 * windows events and moves like those a window manager would. Xlib is loaded at run time, and
 * calls go through the pointers that open() fills in. read() appends events to `seen` in arrival
 * order, and boundsBeforeShown() only searches that list, so it knows nothing newer than the last
 * read(). waitUntilShownAndHeard() ties these together: it polls until the window is shown, then
 * nudges it and runs the message loop.
 */
#include "common/RootWindowWatch.h"

#include "common/TestSupport.h"

#include <dlfcn.h>

// Last: the X11 headers' macros (None, Bool, KeyPress) would break the
// headers after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

namespace plinova::test
{
// The casts from dlsym are unchecked, so each pointer's type must match Xlib's own declaration
// exactly.
struct RootWindowWatch::Connection
{
    Display* display = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*selectInput) (Display*, Window, long) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    int (*pending) (Display*) = nullptr;
    int (*nextEvent) (Display*, XEvent*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Status (*getNormalHints) (Display*, Window, XSizeHints*, long*) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    int (*moveWindow) (Display*, Window, int, int) = nullptr;

    bool open()
    {
        // The library is never unloaded, so the pointers stay good for as long as the object
        // lives.
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (x11, "XOpenDisplay"));
        selectInput = reinterpret_cast<decltype (selectInput)> (dlsym (x11, "XSelectInput"));
        sync = reinterpret_cast<decltype (sync)> (dlsym (x11, "XSync"));
        pending = reinterpret_cast<decltype (pending)> (dlsym (x11, "XPending"));
        nextEvent = reinterpret_cast<decltype (nextEvent)> (dlsym (x11, "XNextEvent"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (x11, "XCloseDisplay"));
        getNormalHints = reinterpret_cast<decltype (getNormalHints)> (dlsym (x11, "XGetWMNormalHints"));
        sendEvent = reinterpret_cast<decltype (sendEvent)> (dlsym (x11, "XSendEvent"));
        internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (x11, "XInternAtom"));
        moveWindow = reinterpret_cast<decltype (moveWindow)> (dlsym (x11, "XMoveWindow"));
        if (openDisplay == nullptr || selectInput == nullptr || sync == nullptr || pending == nullptr || nextEvent == nullptr
            || closeDisplay == nullptr || getNormalHints == nullptr || sendEvent == nullptr || internAtom == nullptr
            || moveWindow == nullptr)
            return false;
        // A null name makes Xlib take the display from the DISPLAY environment variable.
        display = openDisplay (nullptr);
        if (display == nullptr)
            return false;
        // This mask on the root reports direct children only, and only from here on: the creation
        // of an earlier window is not seen.
        selectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        // Waits until the server has handled the selection, so that a window another connection
        // makes after this is reported.
        sync (display, False);
        return true;
    }
};

RootWindowWatch::RootWindowWatch() : x (std::make_unique<Connection>())
{
    // A null display is the only mark of failure. The methods that talk to the server don't test
    // for it, so callers check isOpen() first.
    if (! x->open())
        x->display = nullptr;
}

RootWindowWatch::~RootWindowWatch()
{
    if (x->display != nullptr)
        x->closeDisplay (x->display);
}

bool RootWindowWatch::isOpen() const
{
    return x->display != nullptr;
}

void RootWindowWatch::read()
{
    // The round trip brings in the events the server sent before its answer. Testing the count
    // before each fetch matters, as XNextEvent blocks on an empty queue.
    x->sync (x->display, False);
    while (x->pending (x->display) > 0)
    {
        XEvent event {};
        x->nextEvent (x->display, &event);
        if (event.type == CreateNotify)
            seen.push_back ({ { event.xcreatewindow.x, event.xcreatewindow.y, event.xcreatewindow.width, event.xcreatewindow.height },
                              false, event.xcreatewindow.window });
        else if (event.type == ConfigureNotify)
            seen.push_back ({ { event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height },
                              false, event.xconfigure.window });
        else if (event.type == MapNotify)
            seen.push_back ({ {}, true, event.xmap.window });
        else if (event.type == ReparentNotify) // a window manager takes it in as it is shown
            seen.push_back ({ {}, true, event.xreparent.window });
    }
}

// A window created at 0,0 100x100, configured to 50,50 300x200 and then mapped gives those two
// rectangles; later changes are left out. An empty list means it was shown with no earlier event
// recorded, which differs from nullopt.
std::optional<std::vector<juce::Rectangle<int>>> RootWindowWatch::boundsBeforeShown (unsigned long window) const
{
    std::vector<juce::Rectangle<int>> before;
    for (const auto& s : seen)
    {
        if (s.window != window)
            continue;
        if (s.mapped)
            return before;
        before.push_back (s.bounds);
    }
    return std::nullopt;
}

std::optional<juce::Rectangle<int>> RootWindowWatch::placeAskedFor (unsigned long window)
{
    XSizeHints hints {};
    long supplied = 0;
    // Position and size must both be flagged, each by either the user or the program; one alone
    // counts as no place.
    if (x->getNormalHints (x->display, (Window) window, &hints, &supplied) == 0
        || (hints.flags & (USPosition | PPosition)) == 0 || (hints.flags & (USSize | PSize)) == 0)
        return std::nullopt;
    return juce::Rectangle<int> (hints.x, hints.y, hints.width, hints.height);
}

void RootWindowWatch::nudge (unsigned long window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = x->internAtom (x->display, "PLINOVA_TEST_NUDGE", False);
    event.xclient.format = 32;
    // With no event mask the server hands it to the window's own client.
    x->sendEvent (x->display, (Window) window, False, NoEventMask, &event);
    // Pushes the request out of Xlib's buffer and waits until the server has handled it.
    x->sync (x->display, False);
}

void RootWindowWatch::configuredInPlace (unsigned long window, juce::Rectangle<int> bounds)
{
    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.send_event = True;
    event.xconfigure.event = (Window) window;
    event.xconfigure.window = (Window) window;
    event.xconfigure.x = bounds.getX();
    event.xconfigure.y = bounds.getY();
    event.xconfigure.width = bounds.getWidth();
    event.xconfigure.height = bounds.getHeight();
    // Goes to clients that selected StructureNotifyMask on the window itself, so this watch, which
    // listens on the root, doesn't record it.
    x->sendEvent (x->display, (Window) window, False, StructureNotifyMask, &event);
    x->sync (x->display, False);
}

void RootWindowWatch::move (unsigned long window, juce::Point<int> to)
{
    x->moveWindow (x->display, (Window) window, to.x, to.y);
    x->sync (x->display, False);
}

std::optional<std::vector<juce::Rectangle<int>>> waitUntilShownAndHeard (RootWindowWatch& watch, juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    const auto handle = (unsigned long) peer->getNativeHandle();
    std::optional<std::vector<juce::Rectangle<int>>> before;
    runMessageLoopUntil ([&] {
        watch.read();
        before = watch.boundsBeforeShown (handle);
        return before.has_value();
    });
    // The wait can end without the window having been shown; there is then nothing to nudge.
    if (! before.has_value())
        return before;
    // The framework may have read the events before the nudge off the
    // connection already (any call that waits for the server does) and left
    // them queued: an event after them makes it read the whole queue.
    watch.nudge (handle);
    runPendingMessages();
    return before;
}
} // namespace plinova::test

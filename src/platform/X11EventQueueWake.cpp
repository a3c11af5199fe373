#include "platform/X11EventQueueWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

// JUCE keeps its display connection inside its X window system; the build
// takes JUCE 7.0.5 from the distribution as it is, so its declaration is read
// from there.
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace juce
{
// The hidden window of JUCE's connection whose events its reader skips.
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace plinova
{
namespace
{
// Xlib's hook that turns an event off the wire into an XEvent, one per event
// type; the wire event is only passed on.
using WireToEvent = Bool (*) (Display*, XEvent*, void*);

struct XlibCalls
{
    WireToEvent (*setWireToEvent) (Display*, int, WireToEvent) = nullptr;
    int (*eventsQueued) (Display*, int) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush) (Display*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;

    bool load()
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        setWireToEvent = reinterpret_cast<decltype (setWireToEvent)> (dlsym (x11, "XESetWireToEvent"));
        eventsQueued = reinterpret_cast<decltype (eventsQueued)> (dlsym (x11, "XEventsQueued"));
        sendEvent = reinterpret_cast<decltype (sendEvent)> (dlsym (x11, "XSendEvent"));
        flush = reinterpret_cast<decltype (flush)> (dlsym (x11, "XFlush"));
        internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (x11, "XInternAtom"));
        return setWireToEvent != nullptr && eventsQueued != nullptr && sendEvent != nullptr && flush != nullptr && internAtom != nullptr;
    }
};

// Event types 2..127 (0 and 1 are errors and replies).
constexpr int firstEventType = 2;
constexpr int eventTypeCount = 128;

// The hooks Xlib calls know no object: the one watch's state lives here.
std::array<WireToEvent, eventTypeCount> originalHooks {};
std::atomic<int> wakeFd { -1 };
std::atomic<bool> wakePending { false };

// Called by Xlib, on whichever thread reads the connection, with the display
// locked: passes the event on to the converter it replaced and, for an event
// queued, wakes the message loop. No Xlib call here.
Bool convertAndWake (Display* display, XEvent* event, void* wire)
{
    const int type = *static_cast<const unsigned char*> (wire) & 0x7f;
    const auto original = originalHooks[(size_t) type];
    const Bool queued = original != nullptr ? original (display, event, wire) : False;
    if (queued && ! wakePending.exchange (true, std::memory_order_acq_rel))
    {
        const std::uint64_t one = 1;
        if (const int fd = wakeFd.load (std::memory_order_acquire); fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
        }
    }
    return queued;
}
} // namespace

struct X11EventQueueWake::Watch
{
    XlibCalls x;
    Display* display = nullptr;
    int fd = -1;
    Atom wakeAtom = None;

    ~Watch()
    {
        if (display != nullptr)
        {
            // Puts back each converter ours replaced, and leaves any a later
            // extension set in place of ours.
            for (int type = firstEventType; type < eventTypeCount; ++type)
            {
                const auto current = x.setWireToEvent (display, type, originalHooks[(size_t) type]);
                if (current != &convertAndWake)
                    x.setWireToEvent (display, type, current);
                originalHooks[(size_t) type] = nullptr;
            }
        }
        if (fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            wakeFd.store (-1, std::memory_order_release);
            ::close (fd);
        }
    }

    bool install()
    {
        if (! x.load())
            return false;
        auto* system = juce::XWindowSystem::getInstance();
        if (system == nullptr || ! system->isX11Available() || system->getDisplay() == nullptr || juce::juce_messageWindowHandle == 0)
            return false;
        fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return false;
        wakeAtom = x.internAtom (system->getDisplay(), "PLINOVA_EVENT_QUEUE_WAKE", False);
        // A wake that an earlier watch wrote but never read (it went first)
        // would keep this one from ever writing.
        wakePending.store (false, std::memory_order_release);
        wakeFd.store (fd, std::memory_order_release);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { onWake(); });

        display = system->getDisplay();
        for (int type = firstEventType; type < eventTypeCount; ++type)
            originalHooks[(size_t) type] = x.setWireToEvent (display, type, &convertAndWake);
        return true;
    }

    // On the message thread, after the events that woke it were queued.
    void onWake()
    {
        std::uint64_t count = 0;
        while (::read (fd, &count, sizeof (count)) > 0)
        {
        }
        wakePending.store (false, std::memory_order_release);

        if (x.eventsQueued (display, QueuedAlready) == 0)
            return;
        // Something new on the socket: JUCE's reader runs on this turn of the
        // loop and takes the queue with it.
        pollfd socket { ConnectionNumber (display), POLLIN, 0 };
        if (::poll (&socket, 1, 0) > 0)
            return;

        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = juce::juce_messageWindowHandle;
        message.xclient.message_type = wakeAtom;
        message.xclient.format = 32;
        // With no event mask the server hands it to the window's own client.
        x.sendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &message);
        x.flush (display);
    }
};

X11EventQueueWake::X11EventQueueWake()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return;
    auto watch = std::make_unique<Watch>();
    if (watch->install())
        watch_ = std::move (watch);
}

X11EventQueueWake::~X11EventQueueWake() = default;

bool X11EventQueueWake::isActive() const noexcept
{
    return watch_ != nullptr;
}
} // namespace plinova

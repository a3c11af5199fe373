#include "platform/X11KeyboardState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

// JUCE keeps its display connection inside its X window system; the build
// takes JUCE 7.0.5 from the distribution as it is, so its declaration is read
// from there.
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace plinova
{
namespace
{
struct XKeymapConnection
{
    using OpenDisplay = void* (*) (const char*);
    using KeysymToKeycode = unsigned char (*) (void*, unsigned long);
    using QueryKeymap = int (*) (void*, char*);
    using EventsQueued = int (*) (void*, int);
    using ConnectionNumber = int (*) (void*);
    using Sync = int (*) (void*, int);
    using SetDetectableAutoRepeat = int (*) (void*, int, int*);

    void* display = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
    QueryKeymap queryKeymap = nullptr;
    EventsQueued eventsQueued = nullptr;
    ConnectionNumber connectionNumber = nullptr;
    Sync sync = nullptr;
    SetDetectableAutoRepeat setDetectableAutoRepeat = nullptr;

    XKeymapConnection()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return;
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        keysymToKeycode = reinterpret_cast<KeysymToKeycode> (dlsym (x11, "XKeysymToKeycode"));
        queryKeymap = reinterpret_cast<QueryKeymap> (dlsym (x11, "XQueryKeymap"));
        eventsQueued = reinterpret_cast<EventsQueued> (dlsym (x11, "XEventsQueued"));
        connectionNumber = reinterpret_cast<ConnectionNumber> (dlsym (x11, "XConnectionNumber"));
        sync = reinterpret_cast<Sync> (dlsym (x11, "XSync"));
        setDetectableAutoRepeat = reinterpret_cast<SetDetectableAutoRepeat> (dlsym (x11, "XkbSetDetectableAutoRepeat"));
        if (openDisplay != nullptr && keysymToKeycode != nullptr && queryKeymap != nullptr && eventsQueued != nullptr
            && connectionNumber != nullptr && sync != nullptr)
            display = openDisplay (name); // kept for the life of the process
    }
};

XKeymapConnection& keymapConnection()
{
    static XKeymapConnection connection;
    return connection;
}

// The key symbol JUCE means by a key code (its Linux key codes are key
// symbols, with the function-key page folded into a flag bit).
unsigned long keysymForJuceKeyCode (int keyCode)
{
    constexpr int extendedKeyModifier = 0x10000;
    if ((keyCode & extendedKeyModifier) != 0)
        return 0xff00u | (unsigned long) (keyCode & 0xff);
    switch (keyCode)
    {
        case 0x09: // Tab
        case 0x0d: // Return
        case 0x1b: // Escape
        case 0x08: // BackSpace
            return 0xff00u | (unsigned long) keyCode;
        default:
            return (unsigned long) keyCode;
    }
}
} // namespace

std::optional<bool> keyDownOnXServer (int juceKeyCode)
{
    auto& connection = keymapConnection();
    static std::mutex mutex;
    if (connection.display == nullptr || juceKeyCode <= 0)
        return std::nullopt;

    const std::scoped_lock lock (mutex);
    const unsigned keycode = connection.keysymToKeycode (connection.display, keysymForJuceKeyCode (juceKeyCode));
    if (keycode == 0)
        return std::nullopt;
    char keys[32] = {};
    connection.queryKeymap (connection.display, keys);
    return (keys[keycode >> 3] & (1 << (keycode & 7))) != 0;
}

bool isKeyHeldOnXServer (int juceKeyCode)
{
    return keyDownOnXServer (juceKeyCode).value_or (false);
}

bool makeKeyAutoRepeatDetectable()
{
    const auto& connection = keymapConnection();
    if (connection.display == nullptr || connection.setDetectableAutoRepeat == nullptr)
        return false;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return false;
    int supported = False;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    return connection.setDetectableAutoRepeat (display, True, &supported) != False && supported != False;
}

bool programHasUnhandledXEvents()
{
    const auto& connection = keymapConnection();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || connection.eventsQueued == nullptr)
        return false;
    // What the server saw before this moment (a key going up, the presses it
    // repeated before that) it has queued for our connection, but may not
    // have written yet: the server writes to each client in turn, and the
    // reply on our own connection that showed the key up can come first. A
    // round trip on JUCE's connection brings every event sent before it into
    // Xlib's queue (the queue's watch then wakes JUCE's reader for them).
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        connection.sync (display, False);
    }
    return connection.eventsQueued (display, QueuedAlready) > 0;
}
} // namespace plinova

#include "platform/X11KeyboardState.h"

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

    void* display = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
    QueryKeymap queryKeymap = nullptr;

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
        if (openDisplay != nullptr && keysymToKeycode != nullptr && queryKeymap != nullptr)
            display = openDisplay (name); // kept for the life of the process
    }
};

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
    static XKeymapConnection connection;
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
} // namespace plinova

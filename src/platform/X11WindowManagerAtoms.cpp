/*
 * Creates the atoms through a display connection of its own, with Xlib loaded at run time. Only
 * the first call does anything; each failure on the way returns silently.
 */
#include "platform/X11WindowManagerAtoms.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace plinova
{
void internWindowManagerAtoms()
{
    static bool done = false;
    if (done)
        return;
    // Set before the attempt, so a failed one is not repeated. The flag has no lock: calls must
    // not overlap.
    done = true;

    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return;

    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    void* display = openDisplay (name); // kept open on purpose
    if (display == nullptr)
        return;

    // The last argument 0 creates an atom that is missing; one that exists is just looked up.
    for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS" })
        internAtom (display, atom, 0);
}
} // namespace plinova

/*
 * Edits a window's WM_PROTOCOLS list over JUCE's own display connection: reads it, drops one atom
 * and writes the rest back. The Xlib functions are looked up at run time, on the first call that
 * has both a display and a window. Each early return comes before the write and leaves the
 * property as it was.
 */
#include "platform/X11WindowFocusModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

// JUCE keeps its display connection inside its X window system; the build
// takes JUCE 7.0.5 from the distribution as it is, so its declaration is read
// from there.
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

#include <dlfcn.h>

#include <algorithm>

namespace plinova
{
namespace
{
struct XProtocolCalls
{
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    Status (*getWMProtocols) (Display*, Window, Atom**, int*) = nullptr;
    Status (*setWMProtocols) (Display*, Window, Atom*, int) = nullptr;
    int (*freeData) (void*) = nullptr;

    XProtocolCalls()
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (x11, "XInternAtom"));
        getWMProtocols = reinterpret_cast<decltype (getWMProtocols)> (dlsym (x11, "XGetWMProtocols"));
        setWMProtocols = reinterpret_cast<decltype (setWMProtocols)> (dlsym (x11, "XSetWMProtocols"));
        freeData = reinterpret_cast<decltype (freeData)> (dlsym (x11, "XFree"));
    }

    bool loaded() const
    {
        return internAtom != nullptr && getWMProtocols != nullptr && setWMProtocols != nullptr && freeData != nullptr;
    }
};
} // namespace

void leaveFocusToWindowManager (void* nativeWindow)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    if (display == nullptr || window == 0)
        return;
    // Built once, so a failed lookup is not tried again and later calls return at the check below.
    static const XProtocolCalls x;
    if (! x.loaded())
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // True asks only for an atom that already exists: one nobody has interned cannot be in the
    // window's list, so None ends the call.
    const Atom takeFocus = x.internAtom (display, "WM_TAKE_FOCUS", True);
    Atom* protocols = nullptr;
    int count = 0;
    if (takeFocus == None || x.getWMProtocols (display, window, &protocols, &count) == 0 || protocols == nullptr)
        return;
    // The other atoms keep their order: if the second of three is removed, end - protocols is 2
    // and those two are written. An unchanged list is not written at all.
    auto* end = std::remove (protocols, protocols + count, takeFocus);
    if (end != protocols + count)
        x.setWMProtocols (display, window, protocols, (int) (end - protocols));
    // Xlib allocated the list, so XFree releases it, after the write that still reads from it.
    x.freeData (protocols);
}
} // namespace plinova

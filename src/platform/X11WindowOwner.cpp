#include "platform/X11WindowOwner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

// JUCE keeps its display connection inside its X window system; the build
// takes JUCE 7.0.5 from the distribution, so its declaration is read from
// there.
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

#include <dlfcn.h>

namespace plinova
{
void setWindowOwner (void* nativeWindow, void* ownerNativeWindow)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    const auto owner = (Window) reinterpret_cast<juce::pointer_sized_uint> (ownerNativeWindow);
    if (display == nullptr || window == 0 || owner == 0 || window == owner)
        return;

    using SetTransientForHint = int (*) (Display*, Window, Window);
    static const auto setTransientForHint = [] {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        return x11 != nullptr ? reinterpret_cast<SetTransientForHint> (dlsym (x11, "XSetTransientForHint")) : nullptr;
    }();
    if (setTransientForHint == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    setTransientForHint (display, window, owner);
}
} // namespace plinova

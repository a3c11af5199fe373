// The main window and the window manager's input focus, on the X server the
// tests run on: the test plays the window manager on a connection of its own.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "app/PlinovaWindow.h"
#include "common/SettingsTestSupport.h"
#include "common/X11ServerView.h"
#include "platform/X11EventQueueWake.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>
#include <vector>

// Last: the X11 headers' macros (None, Bool, KeyPress) would break the
// headers after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

namespace plinova
{
namespace
{
// What a window manager does with the input focus, on a connection of the
// test's own: it sets the focus on a window at a time stamp of the server's
// and, when the window lists WM_TAKE_FOCUS in its WM_PROTOCOLS, sends it that
// message with the same time stamp.
class WindowManagerFocus
{
public:
    WindowManagerFocus()
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        auto call = [x11] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (x11, name));
            return function != nullptr;
        };
        Display* (*openDisplay) (const char*) = nullptr;
        Window (*createSimpleWindow) (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long) = nullptr;
        if (! (call (openDisplay, "XOpenDisplay") && call (createSimpleWindow, "XCreateSimpleWindow")
               && call (closeDisplay, "XCloseDisplay") && call (selectInput, "XSelectInput")
               && call (changeProperty, "XChangeProperty") && call (windowEvent, "XWindowEvent")
               && call (internAtom, "XInternAtom") && call (setInputFocus, "XSetInputFocus")
               && call (getInputFocus, "XGetInputFocus") && call (sendEvent, "XSendEvent") && call (sync, "XSync")
               && call (getWMProtocols, "XGetWMProtocols") && call (freeData, "XFree")))
            return;
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        clock = createSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        selectInput (display, clock, PropertyChangeMask);
        sync (display, False);
    }

    ~WindowManagerFocus()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    WindowManagerFocus (const WindowManagerFocus&) = delete;
    WindowManagerFocus& operator= (const WindowManagerFocus&) = delete;

    bool isOpen() const { return display != nullptr; }

    // The server's time now, from a property change on a window of this
    // connection (a window manager's way to a time stamp).
    Time now()
    {
        const Atom atom = internAtom (display, "PLINOVA_TEST_CLOCK", False);
        changeProperty (display, clock, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event {};
        windowEvent (display, clock, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    std::vector<Atom> protocolsOf (Window window)
    {
        Atom* list = nullptr;
        int count = 0;
        std::vector<Atom> protocols;
        if (getWMProtocols (display, window, &list, &count) != 0 && list != nullptr)
        {
            protocols.assign (list, list + count);
            freeData (list);
        }
        return protocols;
    }

    bool lists (Window window, const char* protocol)
    {
        const auto protocols = protocolsOf (window);
        return std::find (protocols.begin(), protocols.end(), internAtom (display, protocol, False)) != protocols.end();
    }

    void focus (Window window, Time time)
    {
        setInputFocus (display, window, RevertToPointerRoot, time);
        if (lists (window, "WM_TAKE_FOCUS"))
        {
            XEvent message {};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = internAtom (display, "WM_PROTOCOLS", False);
            message.xclient.format = 32;
            message.xclient.data.l[0] = (long) internAtom (display, "WM_TAKE_FOCUS", False);
            message.xclient.data.l[1] = (long) time;
            sendEvent (display, window, False, NoEventMask, &message);
        }
        sync (display, False);
    }

    Window focused()
    {
        Window window = 0;
        int revert = 0;
        getInputFocus (display, &window, &revert);
        return window;
    }

private:
    Display* display = nullptr;
    Window clock = 0;
    int (*closeDisplay) (Display*) = nullptr;
    int (*selectInput) (Display*, Window, long) = nullptr;
    int (*changeProperty) (Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
    int (*windowEvent) (Display*, Window, long, XEvent*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    int (*setInputFocus) (Display*, Window, int, Time) = nullptr;
    int (*getInputFocus) (Display*, Window*, int*) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    Status (*getWMProtocols) (Display*, Window, Atom**, int*) = nullptr;
    int (*freeData) (void*) = nullptr;
};

Window xWindowOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? (Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) : 0;
}

// A second start brings the window to the front and at once raises a
// question, which the window manager gives the keyboard next: openbox may do
// both at one time stamp. The window leaves its focus to the window manager
// (it has no WM_TAKE_FOCUS to answer, late), so the question keeps the
// keyboard. The window still takes the keyboard the window manager gives it,
// and still hears of the window manager's close box (WM_DELETE_WINDOW).
TEST (PlinovaWindow, AQuestionTheWindowManagerFocusesRightAfterTheWindowKeepsTheKeyboard)
{
    test::ScopedAppDataFolder appData;
    WindowManagerFocus manager;
    ASSERT_TRUE (manager.isOpen());
    // As in the program: the round trips that follow read events into Xlib's
    // queue, where only this watch makes JUCE's reader see them.
    X11EventQueueWake xEventQueueWake;
    ASSERT_TRUE (xEventQueueWake.isActive());
    auto window = std::make_unique<PlinovaWindow> (juce::File());
    auto* main = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (main, nullptr);
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    const auto mainWindow = xWindowOf (*window);
    ASSERT_NE (mainWindow, 0u);
    EXPECT_TRUE (manager.lists (mainWindow, "WM_DELETE_WINDOW"));

    // The keyboard the window manager gives the window reaches the wall.
    manager.focus (mainWindow, manager.now());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->getPeer()->isFocused() && main->hasKeyboardFocus (true); }))
        << "the window did not take the keyboard";

    juce::Component::SafePointer<juce::DialogWindow> question (CustomConfirmDialog::showNonModal (
        main, CustomConfirmDialog::warning, "Unsaved changes", "This set has unsaved changes.", { "Cancel" }, [] (int) {}));
    ASSERT_NE (question, nullptr);
    ASSERT_TRUE (test::runMessageLoopUntil ([&question] { return question != nullptr && question->isShowing(); }));
    const auto questionWindow = xWindowOf (*question);
    ASSERT_NE (questionWindow, 0u);
    ASSERT_TRUE (test::programCaughtUp());

    const auto time = manager.now();
    manager.focus (mainWindow, time);
    manager.focus (questionWindow, time);
    ASSERT_TRUE (test::programCaughtUp());
    ASSERT_EQ (manager.focused(), questionWindow) << "the window took the keyboard back from the question";
    EXPECT_TRUE (test::runMessageLoopUntil ([&question] { return question->hasKeyboardFocus (true); }));

    dismissDialogWindow (*question);
    ASSERT_TRUE (test::runMessageLoopUntil ([&question] { return question == nullptr; }));
    window.reset();
}
} // namespace
} // namespace plinova

/*
 * Looks at the X server over a connection of its own, apart from JUCE's, so a test sees stacking,
 * focus and properties as the server holds them. The Xlib functions are looked up at run time and
 * kept in Connection; its display stays null when opening fails, so isOpen() must hold before the
 * other queries are used. To wait for a settled state, settlesTo combines programCaughtUp, which
 * empties the program's own queues, with syncWithWindowManager, which waits for an answer from the
 * window manager.
 */
#include "common/X11ServerView.h"

#include "common/TestSupport.h"
#include "platform/X11KeyboardState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

// Last: the X11 headers' macros (None, Bool, KeyPress) would break the
// headers after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace plinova::test
{
// The display is set only after every function was found, so a non-null display means that all the
// pointers can be called.
struct X11ServerView::Connection
{
    Display* display = nullptr;
    Window syncWindow = 0;
    int (*closeDisplay) (Display*) = nullptr;
    Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    int (*freeData) (void*) = nullptr;
    int (*getInputFocus) (Display*, Window*, int*) = nullptr;
    int (*setInputFocus) (Display*, Window, int, Time) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    char* (*getAtomName) (Display*, Atom) = nullptr;
    int (*getWindowProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                              unsigned long*, unsigned char**) = nullptr;
    int (*deleteProperty) (Display*, Window, Atom) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    int (*pending) (Display*) = nullptr;
    int (*nextEvent) (Display*, XEvent*) = nullptr;

    bool open()
    {
        // The handle is not closed, so the pointers stay valid. RTLD_GLOBAL also lets a lookup
        // through RTLD_DEFAULT, as in programCaughtUp, find the library's functions.
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        // Takes the type to cast to from the variable it fills, so each pointer's declaration must
        // match the Xlib signature; the compiler cannot check it against the name.
        auto call = [x11] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (x11, name));
            return function != nullptr;
        };
        Display* (*openDisplay) (const char*) = nullptr;
        Window (*createSimpleWindow) (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                      unsigned long) = nullptr;
        int (*selectInput) (Display*, Window, long) = nullptr;
        if (! (call (openDisplay, "XOpenDisplay") && call (closeDisplay, "XCloseDisplay") && call (queryTree, "XQueryTree")
               && call (freeData, "XFree") && call (getInputFocus, "XGetInputFocus")
               && call (setInputFocus, "XSetInputFocus") && call (internAtom, "XInternAtom")
               && call (getAtomName, "XGetAtomName") && call (getWindowProperty, "XGetWindowProperty")
               && call (deleteProperty, "XDeleteProperty") && call (sendEvent, "XSendEvent") && call (sync, "XSync")
               && call (pending, "XPending") && call (nextEvent, "XNextEvent")
               && call (createSimpleWindow, "XCreateSimpleWindow") && call (selectInput, "XSelectInput")))
            return false;
        // A null name means the display that the DISPLAY variable names.
        display = openDisplay (nullptr);
        if (display == nullptr)
            return false;
        // Never shown: the window manager's answers about it come here.
        syncWindow = createSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        // Without this mask the server would not report property changes on the window, and
        // syncWithWindowManager would wait in vain for its answer.
        selectInput (display, syncWindow, PropertyChangeMask);
        sync (display, False);
        return true;
    }

    // Empty both when the query fails and when the window has no children.
    std::vector<Window> childrenOf (Window window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> list;
        if (queryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            list.assign (children, children + count);
            freeData (children);
        }
        return list;
    }

    // The first 32-bit value of a window-typed property of the root, or 0.
    Window rootWindowProperty (const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Window value = 0;
        if (getWindowProperty (display, DefaultRootWindow (display), internAtom (display, name, False), 0, 1, False,
                               XA_WINDOW, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr)
        {
            // Xlib hands out format 32 items as longs, 8 bytes each on a 64-bit system, so the
            // data is read as a Window and not as a uint32_t.
            if (type == XA_WINDOW && format == 32 && items == 1)
                value = *reinterpret_cast<Window*> (data);
            freeData (data);
        }
        return value;
    }
};

X11ServerView::X11ServerView() : x (std::make_unique<Connection>())
{
    if (! x->open())
        x->display = nullptr;
}

X11ServerView::~X11ServerView()
{
    if (x->display != nullptr)
        x->closeDisplay (x->display);
}

bool X11ServerView::isOpen() const
{
    return x->display != nullptr;
}

// Bottom window first, as XQueryTree lists them. These are the root's direct children, so under a
// window manager that puts windows into frames the frame is listed; topLevelOf finds it for a
// given window.
std::vector<unsigned long> X11ServerView::stackingOrder()
{
    x->sync (x->display, False);
    const auto children = x->childrenOf (DefaultRootWindow (x->display));
    return { children.begin(), children.end() };
}

// Climbs from parent to parent until the next one is the root: a window 0x40 in a frame 0x20 that
// lies on the root gives 0x20. The root itself and 0 give 0.
unsigned long X11ServerView::topLevelOf (unsigned long window)
{
    const auto root = DefaultRootWindow (x->display);
    Window current = (Window) window;
    while (current != 0 && current != root)
    {
        Window treeRoot = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A window that has gone raises an X error, so 0 comes back here only when the process's
        // error handler returns instead of ending the program.
        if (x->queryTree (x->display, current, &treeRoot, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x->freeData (children);
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

unsigned long X11ServerView::inputFocus()
{
    Window window = 0;
    int revert = 0;
    x->getInputFocus (x->display, &window, &revert);
    // PointerRoot means that the focus follows the pointer and is no window's id, so it is
    // reported as no focus, like None.
    return window == PointerRoot ? 0 : window;
}

void X11ServerView::setInputFocus (unsigned long window)
{
    // With None the server drops keyboard input until a focus is set again. The sync below makes
    // sure the request has been processed before this returns.
    x->setInputFocus (x->display, window != 0 ? (Window) window : None, RevertToNone, CurrentTime);
    x->sync (x->display, False);
}

// No value means that the property is not there or could not be read; a property that exists but
// is empty gives a result with its type and no bytes.
std::optional<X11ServerView::Property> X11ServerView::property (unsigned long window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 262144 bytes are read and a longer value is cut
    // there.
    if (x->getWindowProperty (x->display, (Window) window, x->internAtom (x->display, name, False), 0, 65536, False,
                              AnyPropertyType, &type, &format, &items, &after, &data)
            != Success
        || type == 0)
    {
        if (data != nullptr)
            x->freeData (data);
        return std::nullopt;
    }
    Property result;
    if (char* typeName = x->getAtomName (x->display, type))
    {
        result.type = typeName;
        x->freeData (typeName);
    }
    if (data != nullptr)
    {
        // Only 8-bit data is copied, where the item count is the byte count; for other formats the
        // result carries just the type.
        if (format == 8)
            result.bytes.assign (reinterpret_cast<const char*> (data), items);
        x->freeData (data);
    }
    return result;
}

bool X11ServerView::windowManagerRunning()
{
    // A window manager that ended leaves the property naming a window that
    // has gone.
    const auto check = x->rootWindowProperty ("_NET_SUPPORTING_WM_CHECK");
    const auto children = x->childrenOf (DefaultRootWindow (x->display));
    return check != 0 && std::find (children.begin(), children.end(), check) != children.end();
}

// Asks the window manager for the frame extents of the hidden window and waits until it has set
// them. It takes its events in order, so by then it has also taken those the server sent it
// earlier. Without a window manager there is nothing to wait for.
bool X11ServerView::syncWithWindowManager (int timeoutMs)
{
    if (! windowManagerRunning())
        return true;
    const Atom extents = x->internAtom (x->display, "_NET_FRAME_EXTENTS", False);
    // Removed first so that the property appearing can be told from an old value. The removal
    // sends a PropertyNotify too, but with the state PropertyDelete, which the check below passes
    // over.
    x->deleteProperty (x->display, x->syncWindow, extents);
    XEvent request {};
    request.xclient.type = ClientMessage;
    request.xclient.window = x->syncWindow;
    request.xclient.message_type = x->internAtom (x->display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root with the substructure masks, since that is where a window manager listens
    // for requests.
    x->sendEvent (x->display, DefaultRootWindow (x->display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                  &request);
    x->sync (x->display, False);
    bool answered = false;
    return pollUntil (
        [this, extents, &answered] {
            // XNextEvent blocks on an empty queue, so it is called only while events are pending.
            while (! answered && x->pending (x->display) > 0)
            {
                XEvent event {};
                x->nextEvent (x->display, &event);
                answered = event.type == PropertyNotify && event.xproperty.window == x->syncWindow
                           && event.xproperty.atom == extents && event.xproperty.state == PropertyNewValue;
            }
            return answered;
        },
        timeoutMs);
}
// The order matters: the first programCaughtUp gets the program's requests to the server, the
// window manager's answer then comes after them, and the second lets the program handle what that
// brought.
bool X11ServerView::settlesTo (const std::function<bool()>& state, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        // Each answer may bring the program events (a focus, a restack) it
        // answers with requests of its own, which the window manager answers
        // in turn: the state counts once all of them have been taken.
        if (! programCaughtUp() || ! syncWithWindowManager (timeoutMs) || ! programCaughtUp())
            return false;
        if (state())
            return true;
        // Looked at only after the state was checked, so a state that is reached late still counts
        // and is asked for at least once unless a sync fails.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
    }
}

bool programCaughtUp()
{
    if (! runMessageLoopUntil ([] { return ! programHasUnhandledXEvents(); }))
        return false;
    // The loop stops once the events are handled, and runs no more when none
    // were waiting: what their handling posted (a text box answers Return on
    // a later turn of the loop) would wait for the next event, of which
    // there may be none.
    if (! runPendingMessages())
        return false;
    // This is the program's own connection, not the view's: a sync on one says nothing about
    // requests still buffered on the other.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto sync = reinterpret_cast<int (*) (Display*, Bool)> (dlsym (RTLD_DEFAULT, "XSync"));
    if (display == nullptr || sync == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Returns once the server has processed the requests sent so far. False keeps the events that
    // arrive meanwhile in the queue; True would throw them away.
    sync (display, False);
    return true;
}
} // namespace plinova::test

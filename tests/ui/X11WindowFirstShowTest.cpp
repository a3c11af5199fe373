// The file chooser and the windows shown through showWindowPlaced reach the
// X server at their own size and place. A window
// manager takes a window in when it is mapped, at whatever size and place
// the window has then, and a click or a key while the chooser appears makes
// the window manager's and the program's requests interleave: so the
// window has no other size or place from its first request on.
// Read from a connection of the test's own that watches the root window's
// children, as a window manager does.

#include "ui/FileChooserDialog.h"
#include "ui/WindowFirstShow.h"

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>
#include <vector>

// Last: the X11 headers' macros (None, Bool, KeyPress) would break the
// headers after them.
#include <X11/Xlib.h>
#undef KeyPress

namespace plinova
{
namespace
{
// A connection of its own to the display, told about every top-level window
// made, moved, sized or shown.
class RootWindowWatch
{
public:
    RootWindowWatch()
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
        selectInput = reinterpret_cast<int (*) (Display*, Window, long)> (dlsym (x11, "XSelectInput"));
        sync = reinterpret_cast<int (*) (Display*, Bool)> (dlsym (x11, "XSync"));
        pending = reinterpret_cast<int (*) (Display*)> (dlsym (x11, "XPending"));
        nextEvent = reinterpret_cast<int (*) (Display*, XEvent*)> (dlsym (x11, "XNextEvent"));
        closeDisplay = reinterpret_cast<int (*) (Display*)> (dlsym (x11, "XCloseDisplay"));
        if (openDisplay == nullptr || selectInput == nullptr || sync == nullptr || pending == nullptr
            || nextEvent == nullptr || closeDisplay == nullptr)
            return;
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        selectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        sync (display, False);
    }

    ~RootWindowWatch()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    RootWindowWatch (const RootWindowWatch&) = delete;
    RootWindowWatch& operator= (const RootWindowWatch&) = delete;

    bool isOpen() const { return display != nullptr; }

    struct Seen
    {
        juce::Rectangle<int> bounds; // what the window was made or configured to
        bool mapped = false;          // the window was shown (or taken in by a window manager) here
        unsigned long window = 0;
    };

    // Takes in every event the server has sent so far.
    void read()
    {
        sync (display, False);
        while (pending (display) > 0)
        {
            XEvent event {};
            nextEvent (display, &event);
            if (event.type == CreateNotify)
                seen.push_back ({ { event.xcreatewindow.x, event.xcreatewindow.y, event.xcreatewindow.width,
                                    event.xcreatewindow.height },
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

    // What one window was made and configured to before it was first shown,
    // in order; nothing until it was shown.
    std::optional<std::vector<juce::Rectangle<int>>> boundsBeforeShown (unsigned long window) const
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

private:
    Display* display = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*selectInput) (Display*, Window, long) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    int (*pending) (Display*) = nullptr;
    int (*nextEvent) (Display*, XEvent*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    std::vector<Seen> seen;
};

using ChooserFirstShow = test::UiFixture;
using WindowFirstShow = test::UiFixture;

// Whether a native window was shown, and what it was made and configured to
// before, as the watch saw it.
std::optional<std::vector<juce::Rectangle<int>>> waitUntilShown (RootWindowWatch& watch, juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    const auto handle = (unsigned long) peer->getNativeHandle();
    std::optional<std::vector<juce::Rectangle<int>>> before;
    test::runMessageLoopUntil ([&] {
        watch.read();
        before = watch.boundsBeforeShown (handle);
        return before.has_value();
    });
    return before;
}
} // namespace

// Save and open choosers alike: from the window's first request to its
// showing, the server has it only at its content's size, centred on the
// screen (the framework's 128 x 128 in the top-left corner never reaches it).
TEST_F (ChooserFirstShow, TheWindowIsMadeAtItsOwnSizeAndPlace)
{
    test::TempFolder temp;
    for (const int flags : { juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories })
    {
        SCOPED_TRACE (flags);
        RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());

        FileChooserDialog chooser ("Save Plinova set", temp.path(), "*.plinova");
        chooser.launchAsync (flags, [] (const FileChooserDialog&) {});
        auto* window = chooser.getWindow();
        ASSERT_NE (window, nullptr);
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto handle = (unsigned long) peer->getNativeHandle();
        std::optional<std::vector<juce::Rectangle<int>>> before;
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            watch.read();
            before = watch.boundsBeforeShown (handle);
            return before.has_value();
        })) << "the chooser's window was never shown";

        // Its own size and place: the content's size, centred on the screen.
        auto* content = dynamic_cast<juce::DialogWindow&> (*window).getContentComponent();
        ASSERT_NE (content, nullptr);
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const juce::Rectangle<int> own (screen.getCentreX() - content->getWidth() / 2,
                                        screen.getCentreY() - content->getHeight() / 2, content->getWidth(),
                                        content->getHeight());
        EXPECT_EQ (window->getWidth(), own.getWidth());
        EXPECT_EQ (window->getHeight(), own.getHeight());

        // The window is made at 1 x 1 by the framework and configured once it
        // has its size: only that size and place follow.
        ASSERT_FALSE (before->empty());
        for (size_t i = 1; i < before->size(); ++i)
            EXPECT_EQ ((*before)[i].toString(), own.toString()) << "request " << i << " of the window before it was shown";

        chooser.getWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        test::runPendingMessages();
    }
}

// A window made off the desktop (the Set Settings window, the cue editor)
// and shown centred on the screen or around the main window: the server has
// it only at its own size and place from its first request on.
TEST_F (WindowFirstShow, AWindowShownPlacedIsMadeAtItsOwnSizeAndPlace)
{
    juce::Component owner;
    owner.setBounds (200, 150, 900, 700);
    owner.addToDesktop (0);
    owner.setVisible (true);
    for (auto* around : { (juce::Component*) nullptr, &owner })
    {
        SCOPED_TRACE (around == nullptr ? "centred on the screen" : "around the main window");
        RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());

        juce::DocumentWindow window ("Set Settings", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false);
        window.setUsingNativeTitleBar (true);
        auto content = std::make_unique<juce::Component>();
        content->setSize (640, 480);
        window.setContentOwned (content.release(), true);
        window.setResizable (false, false);
        showWindowPlaced (window, around);

        const auto before = waitUntilShown (watch, window);
        ASSERT_TRUE (before.has_value()) << "the window was never shown";
        EXPECT_EQ (window.getWidth(), 640);
        EXPECT_EQ (window.getHeight(), 480);
        const auto centre = around != nullptr ? around->getScreenBounds().getCentre()
                                              : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
        const auto own = window.getBounds();
        EXPECT_LE (std::abs (own.getCentreX() - centre.x), 1);
        EXPECT_LE (std::abs (own.getCentreY() - centre.y), 1);
        ASSERT_FALSE (before->empty());
        for (size_t i = 1; i < before->size(); ++i)
            EXPECT_EQ ((*before)[i].toString(), own.toString()) << "request " << i << " of the window before it was shown";
    }
}
} // namespace plinova

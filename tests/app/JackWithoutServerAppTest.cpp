// JACK chosen on the device page while no JACK server runs: the status bar
// says so, and the device-type box still opens its list on a click, also
// when the window manager answers the click's raise with a configure notice
// or moves the window.
//
// Choosing JACK loads the JACK library, which the rest of this program must
// never find loaded (JackLeftAloneAppTest): the test runs itself again in a
// process of its own, where JACK looks for a server of a name no server has.

#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "platform/OnDemandJackAudioIODeviceType.h"
#include "settings/AudioPage.h"
#include "settings/AudioSettingsPage.h"
#include "settings/PlinovaAudioDeviceSelector.h"
#include "settings/SettingsView.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

// Last: the X11 headers' macros (None, Bool, KeyPress) would break the
// headers after them.
#include <X11/Xlib.h>
#undef KeyPress

extern char** environ;

namespace plinova
{
namespace
{
constexpr const char* childVariable = "PLINOVA_TEST_JACK_CHILD";

bool isChild()
{
    return juce::SystemStats::getEnvironmentVariable (childVariable, {}) == "1";
}

// Runs `filter` of this test program in a child whose JACK finds no server
// (a server name of its own, and no server started for it); answers whether
// it passed, with its output in `output`.
bool runInChild (const juce::String& filter, const juce::File& output)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const juce::String entry (*e);
        if (! entry.startsWith ("GTEST_SHARD_INDEX=") && ! entry.startsWith ("GTEST_TOTAL_SHARDS=")
            && ! entry.startsWith ("JACK_DEFAULT_SERVER=") && ! entry.startsWith ("JACK_NO_START_SERVER=")
            && ! entry.startsWith (juce::String (childVariable) + "="))
            env.push_back (*e);
    }
    env.push_back (std::string (childVariable) + "=1");
    env.push_back ("JACK_DEFAULT_SERVER=plinova-test-no-server-" + std::to_string (::getpid()));
    env.push_back ("JACK_NO_START_SERVER=1");
    std::vector<std::string> args { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                                    ("--gtest_filter=" + filter).toStdString() };
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const auto path = output.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = -1;
    const bool started = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    ::posix_spawn_file_actions_destroy (&actions);
    if (! started)
        return false;
    int status = 0;
    bool ended = false;
    // The child's own waits each have the one deadline; it ends by itself.
    test::pollUntil ([&] { return ended = ::waitpid (pid, &status, WNOHANG) == pid; }, 3 * test::stateWaitMs, 10);
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        return false;
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// What a window manager sends a window, on a connection of the test's own.
class WindowManagerNotices
{
public:
    WindowManagerNotices()
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        auto call = [x11] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (x11, name));
            return function != nullptr;
        };
        Display* (*openDisplay) (const char*) = nullptr;
        if (! (call (openDisplay, "XOpenDisplay") && call (closeDisplay, "XCloseDisplay") && call (sendEvent, "XSendEvent")
               && call (sync, "XSync") && call (moveWindow, "XMoveWindow")))
            return;
        display = openDisplay (nullptr);
    }

    ~WindowManagerNotices()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    WindowManagerNotices (const WindowManagerNotices&) = delete;
    WindowManagerNotices& operator= (const WindowManagerNotices&) = delete;

    bool isOpen() const { return display != nullptr; }

    // What openbox sends a window it was asked to raise (the framework asks
    // at every press): a configure notice that moves and sizes nothing.
    void configuredInPlace (juce::Component& window)
    {
        const auto handle = (Window) window.getPeer()->getNativeHandle();
        const auto bounds = window.getScreenBounds();
        XEvent event {};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.send_event = True;
        event.xconfigure.event = handle;
        event.xconfigure.window = handle;
        event.xconfigure.x = bounds.getX();
        event.xconfigure.y = bounds.getY();
        event.xconfigure.width = bounds.getWidth();
        event.xconfigure.height = bounds.getHeight();
        sendEvent (display, handle, False, StructureNotifyMask, &event);
        sync (display, False);
    }

    // Moves the window as a window manager would: the framework hears of it
    // after every event sent before.
    void move (juce::Component& window, juce::Point<int> to)
    {
        moveWindow (display, (Window) window.getPeer()->getNativeHandle(), to.x, to.y);
        sync (display, False);
    }

private:
    Display* display = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    int (*moveWindow) (Display*, Window, int, int) = nullptr;
};

bool runXdotool (const juce::StringArray& args)
{
    juce::ChildProcess xdotool;
    if (! xdotool.start (args))
        return false;
    return xdotool.waitForProcessToFinish (test::stateWaitMs) && xdotool.getExitCode() == 0;
}

juce::ComboBox* comboLabelled (juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
            if (auto* box = dynamic_cast<juce::ComboBox*> (label->getAttachedComponent()))
                return box;
        if (auto* found = comboLabelled (*child, text))
            return found;
    }
    return nullptr;
}

// The box's list on screen: the modal component above the window, showing.
bool listShowing (juce::ComboBox& box, juce::Component& window)
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return box.isPopupActive() && modal != nullptr && modal != &window && modal->isShowing();
}
} // namespace

TEST (JackWithoutServerApp, TheStatusBarSaysNoServerRunsAndTheTypeBoxStillOpensOnAClick)
{
    if (! isChild())
    {
        test::ScopedAppDataFolder appData;
        const auto output = appData.path().getChildFile ("jack-child.txt");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const bool passed = runInChild (juce::String (info->test_suite_name()) + "." + info->name(), output);
        EXPECT_TRUE (passed) << output.loadFileAsString();
        return;
    }

    test::ScopedAppDataFolder appData;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->currentSetFile().isNotEmpty(); }));
    main->setBounds (100, 80, 1280, 800);
    main->addToDesktop (0);
    main->setVisible (true);
    auto& bar = main->statusBar();
    ASSERT_TRUE (bar.audioText.startsWith ("Audio: "));

    main->showSettingsMenu();
    juce::Component::SafePointer<juce::DialogWindow> window;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return (window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent())) != nullptr;
    }));
    auto* view = dynamic_cast<SettingsView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    auto* audio = dynamic_cast<AudioSettingsPage*> (view->page (view->indexOf ("Audio")));
    ASSERT_NE (audio, nullptr);
    auto* page = dynamic_cast<AudioPage*> (audio->subPage (0));
    ASSERT_NE (page, nullptr);
    auto* typeBox = comboLabelled (page->selector(), TRANS ("Audio device type:"));
    ASSERT_NE (typeBox, nullptr);

    // The operator picks JACK from the list.
    int jackId = 0;
    for (int i = 0; i < typeBox->getNumItems(); ++i)
        if (typeBox->getItemText (i) == "JACK")
            jackId = typeBox->getItemId (i);
    ASSERT_NE (jackId, 0);
    typeBox->setSelectedId (jackId, juce::sendNotificationSync);
    const juce::String expected ("Audio: NO OUTPUT | No JACK server is running | Open Audio Settings");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return bar.audioText == expected; })) << bar.audioText;
    EXPECT_TRUE (bar.audioAlert);
    const auto status = main->audioSession().coordinator().status();
    EXPECT_EQ (status.state, AudioDeviceState::Failed);
    EXPECT_EQ (status.backendName, "JACK");
    EXPECT_TRUE (status.deviceName.isEmpty());
    // Every message the choice posted has run, and the state holds.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (bar.audioText, expected);
    EXPECT_EQ (main->engine().deviceManager().getCurrentAudioDevice(), nullptr);

    // A plain click opens the list, however often, and asks JACK nothing;
    // the window manager's answer to the click's raise leaves it open.
    WindowManagerNotices windowManager;
    ASSERT_TRUE (windowManager.isOpen());
    const auto jackClients = OnDemandJackAudioIODeviceType::clientsOpened();
    for (int click = 0; click < 3; ++click)
    {
        SCOPED_TRACE (click);
        const auto centre = typeBox->getScreenBounds().getCentre();
        ASSERT_TRUE (runXdotool ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return listShowing (*typeBox, *window); }));
        windowManager.configuredInPlace (*window);
        const auto to = window->getScreenPosition() + juce::Point<int> (1, 1);
        windowManager.move (*window, to);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->getScreenPosition() == to; }));
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_TRUE (listShowing (*typeBox, *window));
        EXPECT_EQ (typeBox->getText(), "JACK");

        typeBox->hidePopup();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! typeBox->isPopupActive(); }));
    }
    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), jackClients);
    EXPECT_EQ (bar.audioText, expected);

    window->exitModalState (-1);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));
    main.reset();
}
} // namespace plinova

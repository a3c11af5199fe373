// JACK chosen on the device page while no JACK server runs: the status bar
// says so, and the device-type box still opens its list on a click, also
// when the window manager answers the click's raise with a configure notice
// or moves the window.
//
// Choosing JACK loads the JACK library, which the rest of this program must
// never find loaded (JackLeftAloneAppTest): the test runs itself again in a
// process of its own, where JACK looks for a server of a name no server has.

#include "app/ChildProcessSupport.h"
#include "app/MainComponent.h"
#include "common/RootWindowWatch.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "platform/OnDemandJackAudioIODeviceType.h"
#include "settings/AudioPage.h"
#include "settings/AudioSettingsPage.h"
#include "settings/PlinovaAudioDeviceSelector.h"
#include "settings/SettingsView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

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
    test::SpawnedProcess::Options options;
    options.environment = { std::string (childVariable) + "=1",
                            "JACK_DEFAULT_SERVER=plinova-test-no-server-" + std::to_string (::getpid()),
                            "JACK_NO_START_SERVER=1" };
    // It runs its one test whatever shard of the suite started this one.
    options.withoutVariables = { "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS" };
    options.outputFile = output.getFullPathName().toStdString();
    test::SpawnedProcess child ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                                  ("--gtest_filter=" + filter).toStdString() },
                                options);
    // The child's own waits each have the one deadline; it ends by itself.
    return child.started() && child.waitForExit (3 * test::stateWaitMs) && child.exitedNormallyWithZero();
}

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
    test::RootWindowWatch windowManager;
    ASSERT_TRUE (windowManager.isOpen());
    const auto handle = (unsigned long) window->getPeer()->getNativeHandle();
    const auto jackClients = OnDemandJackAudioIODeviceType::clientsOpened();
    for (int click = 0; click < 3; ++click)
    {
        SCOPED_TRACE (click);
        const auto centre = typeBox->getScreenBounds().getCentre();
        ASSERT_TRUE (runXdotool ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return listShowing (*typeBox, *window); }));
        windowManager.configuredInPlace (handle, window->getScreenBounds());
        // A move after it: the framework has heard both once it sees the move.
        const auto to = window->getScreenPosition() + juce::Point<int> (1, 1);
        windowManager.move (handle, to);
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

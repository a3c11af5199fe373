// JACK chosen on the device page while no JACK server runs: the status bar
// says so, and the device-type box still opens its list on a click, also
// when the window manager answers the click's raise with a configure notice
// or moves the window.
//
// The JACK type is the program's on-demand one over a stand-in for the
// framework's JACK type and a stand-in for the question whether a server
// runs: the JACK library itself is never loaded in this test program
// (JackLeftAloneAppTest), and the test holds whether or not a server runs on
// the machine.

#include "BackgroundWorkTestSupport.h"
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

namespace plinova
{
namespace
{
// The framework's JACK type where no JACK server runs: a scan finds no client.
class ServerlessJackType final : public juce::AudioIODeviceType
{
public:
    explicit ServerlessJackType (int& scans) : juce::AudioIODeviceType ("JACK (no server)"), scans_ (scans) {}
    void scanForDevices() override { ++scans_; }
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }

private:
    int& scans_;
};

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
    // Before the program, which holds the type that counts them.
    int scans = 0, serverQuestions = 0;
    test::ScopedAppDataFolder appData;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    main->setBounds (100, 80, 1280, 800);
    main->addToDesktop (0);
    main->setVisible (true);
    auto& bar = main->statusBar();
    ASSERT_TRUE (bar.audioText.startsWith ("Audio: "));
    auto& manager = main->engine().deviceManager();
    manager.addAudioDeviceType (std::make_unique<OnDemandJackAudioIODeviceType> (std::make_unique<ServerlessJackType> (scans), manager, [&] {
        ++serverQuestions;
        return JackServerState::notRunning;
    }));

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
        if (typeBox->getItemText (i) == "JACK (no server)")
            jackId = typeBox->getItemId (i);
    ASSERT_NE (jackId, 0);
    typeBox->setSelectedId (jackId, juce::sendNotificationSync);
    const juce::String expected ("Audio: NO OUTPUT | No JACK server is running | Open Audio Settings");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return bar.audioText == expected; })) << bar.audioText;
    EXPECT_TRUE (bar.audioAlert);
    const auto status = main->audioSession().coordinator().status();
    EXPECT_EQ (status.state, AudioDeviceState::Failed);
    EXPECT_EQ (status.backendName, "JACK (no server)");
    EXPECT_GT (scans, 0);
    EXPECT_EQ (serverQuestions, scans);
    EXPECT_TRUE (status.deviceName.isEmpty());
    // Every message the choice posted has run, and the state holds.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (bar.audioText, expected);
    EXPECT_EQ (main->engine().deviceManager().getCurrentAudioDevice(), nullptr);

    // A plain click opens the list, however often, and scans nothing;
    // the window manager's answer to the click's raise leaves it open.
    test::RootWindowWatch windowManager;
    ASSERT_TRUE (windowManager.isOpen());
    const auto handle = (unsigned long) window->getPeer()->getNativeHandle();
    const auto scansBefore = scans;
    for (int click = 0; click < 3; ++click)
    {
        SCOPED_TRACE (click);
        const auto centre = typeBox->getScreenBounds().getCentre();
        ASSERT_TRUE (test::runXdotool ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return listShowing (*typeBox, *window); }));
        windowManager.configuredInPlace (handle, window->getScreenBounds());
        // A move after it: the framework has heard both once it sees the move.
        const auto to = window->getScreenPosition() + juce::Point<int> (1, 1);
        windowManager.move (handle, to);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->getScreenPosition() == to; }));
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_TRUE (listShowing (*typeBox, *window));
        EXPECT_EQ (typeBox->getText(), "JACK (no server)");

        typeBox->hidePopup();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! typeBox->isPopupActive(); }));
    }
    EXPECT_EQ (scans, scansBefore);
    EXPECT_EQ (bar.audioText, expected);

    window->exitModalState (-1);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));
    main.reset();
}
} // namespace plinova

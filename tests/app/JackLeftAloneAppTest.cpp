// The whole program with a device type other than JACK chosen: starting,
// Rescan (the device page's and the recovery notice's), the Audio settings
// and the auxiliary devices a bus may take never ask JACK for its clients.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "platform/OnDemandJackAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace plinova
{
TEST (JackLeftAlone, StartRescanSettingsAndAuxDevicesOpenNoJackClient)
{
    const auto jackClientsBefore = OnDemandJackAudioIODeviceType::clientsOpened();
    test::ScopedAppDataFolder appData;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));

    auto& manager = main->engine().deviceManager();
    EXPECT_NE (manager.getCurrentAudioDeviceType(), "JACK");
    juce::StringArray types;
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        types.add (type->getTypeName());
        if (type->getTypeName() == "JACK")
            EXPECT_NE (dynamic_cast<OnDemandJackAudioIODeviceType*> (type), nullptr);
    }
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ");
    ASSERT_NE (test::openHandClockedDevice (*main, "Main Out", 2, 256, 0), nullptr);

    auto& audio = main->audioSettings();
    audio.buildAudioProfileAccess().rescanDevices();
    main->recoveryBanner().onRescanDevices();

    const auto auxName = VirtualAudioIODeviceType::defaultDevices().front().name;
    auto aux = audio.buildAuxDeviceRouteAccess();
    const auto auxNames = aux.listAuxDevices();
    EXPECT_TRUE (auxNames.contains (auxName)) << auxNames.joinIntoString (", ");
    EXPECT_TRUE (aux.routeBusToDevice (1, auxName));

    // The settings window opens on the Audio tab, with the device page.
    main->showSettingsMenu();
    const auto settingsWindow = [] { return dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()); };
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return settingsWindow() != nullptr; }));
    juce::Component::SafePointer<juce::Component> window (settingsWindow());
    window->exitModalState (-1);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr; }));

    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), jackClientsBefore);
    // Nothing in this test program chooses JACK, and the framework's own JACK
    // type loads the JACK library before anything else: it is not loaded.
    EXPECT_EQ (dlopen ("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    main.reset();
}
} // namespace plinova

// A device type that offers no output device at all (no sound card, no JACK
// server): the status says there is no output, and why, at start and when the
// type is chosen; a device the operator leaves unchosen is only closed.

#include "AudioDeviceTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plinova::test
{
namespace
{
class TypeWithoutDevices final : public juce::AudioIODeviceType
{
public:
    TypeWithoutDevices() : juce::AudioIODeviceType ("Empty") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};

int countOf (const std::vector<AudioDeviceStatus>& statuses, AudioDeviceState state)
{
    return (int) std::count_if (statuses.begin(), statuses.end(), [state] (const auto& s) { return s.state == state; });
}
} // namespace

TEST (MissingOutputDevice, AtStartTheStatusNamesTheTypeThatHasNone)
{
    // The type was chosen with nothing to open in it, and saved so.
    AudioDeviceRig rig ({});
    rig.settings.store->setString (AudioDeviceSession::deviceStateKey, savedDeviceState ({}));
    rig.session->loadAudioDeviceState();

    const juce::String expected ("Audio: NO OUTPUT | No Virtual output device found | Open Audio Settings");
    EXPECT_EQ (rig.session->statusText(), expected);
    ASSERT_TRUE (runPendingMessages());
    const auto s = rig.coordinator().status();
    EXPECT_EQ (s.state, AudioDeviceState::Failed);
    EXPECT_EQ (s.eventCode, AudioDeviceStatus::deviceOpenFailed);
    EXPECT_EQ (s.backendName, "Virtual");
    EXPECT_TRUE (s.deviceName.isEmpty());
    EXPECT_EQ (s.technical, "no output device of type Virtual: No Virtual output device found");
    EXPECT_EQ (rig.session->statusText(), expected);
    // Said once, however often the manager tells of a change.
    EXPECT_EQ (countOf (rig.statuses, AudioDeviceState::Failed), 1);
    EXPECT_TRUE (rig.session->currentDeviceLabel().isEmpty());
}

TEST (MissingOutputDevice, ChoosingATypeWithoutDevicesSaysWhyAndChoosingBackRunsAgain)
{
    AudioDeviceRig rig ({ virtualDevice ("Dev", 8) });
    rig.engine.deviceManager().addAudioDeviceType (std::make_unique<TypeWithoutDevices>());
    ASSERT_TRUE (rig.start ("Dev"));
    auto& manager = rig.engine.deviceManager();

    const juce::String expected ("Audio: NO OUTPUT | No Empty output device found | Open Audio Settings");
    const auto before = rig.statuses.size();
    manager.setCurrentAudioDeviceType ("Empty", true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.session->statusText() == expected; })) << rig.session->statusText();
    // The device's stop, posted before, reports no closed device after it.
    ASSERT_TRUE (runPendingMessages());
    EXPECT_EQ (rig.session->statusText(), expected);
    const std::vector<AudioDeviceStatus> after (rig.statuses.begin() + (std::ptrdiff_t) before, rig.statuses.end());
    EXPECT_EQ (countOf (after, AudioDeviceState::Suspended), 0);
    EXPECT_EQ (countOf (after, AudioDeviceState::Failed), 1);

    manager.setCurrentAudioDeviceType (VirtualAudioIODeviceType::typeName, true);
    ASSERT_TRUE (rig.waitForDevice ("Dev"));
    EXPECT_TRUE (rig.session->statusText().startsWith ("Audio: WARN | Virtual | Dev | ")) << rig.session->statusText();
}

TEST (MissingOutputDevice, NoDeviceChosenWhereOneExistsIsOnlyClosed)
{
    AudioDeviceRig rig ({ virtualDevice ("Dev", 8) });
    ASSERT_TRUE (rig.start ("Dev"));
    auto& manager = rig.engine.deviceManager();
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName.clear();
    setup.inputDeviceName.clear();
    EXPECT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.coordinator().status().state == AudioDeviceState::Suspended; }));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_EQ (rig.session->statusText(), "Audio: SUSPENDED | Audio device closed.");
}
} // namespace plinova::test

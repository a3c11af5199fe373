// The role profile of an instance and its coordination values, set through
// the main component: the "activeProfileId" key, the profile file, the status
// record and the session file.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "setlifecycle/InstanceProfileStore.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Exercises the active profile and its coordination values on a real MainComponent whose
// application data lives in a temporary folder. Each test starts a component, changes values
// through its setters, then checks the results in memory, in the settings, in the status record or
// in the JSON files on disk. The temporary folder belongs to the fixture, so it outlives the
// components a test creates, and a second component in the same test finds what the first one
// saved.
class ActiveProfileSettings : public ::testing::Test
{
protected:
    std::unique_ptr<MainComponent> startMain()
    {
        auto main = std::make_unique<MainComponent> (juce::File());
        const auto* raw = main.get();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE (test::waitForBackgroundWork (*raw));
        return main;
    }

    juce::File profileFolder() const { return appData.path().getChildFile ("instance_profiles"); }
    // A missing file loads as empty text and parses to a void var, so looking up a key gives an
    // empty string and the caller's comparison fails instead of crashing.
    juce::var profileJson (const juce::String& id) const
    {
        return juce::JSON::parse (profileFolder().getChildFile (id + ".json").loadFileAsString());
    }

    // Runs after the test body's local components are destroyed but before appData goes.
    void TearDown() override { test::dismissModalComponents(); }

    test::ScopedAppDataFolder appData;
};
} // namespace

TEST_F (ActiveProfileSettings, ChoosingAProfileStoresItsIdAndTakesItsCoordinationValues)
{
    auto main = startMain();
    int writes = 0;
    // Adds 1 for a call about this key and 0 for other keys. The lambda refers to a local that
    // dies before main does, so the callback is cleared at the end of the test.
    main->settings().timingCallback = [&] (const juce::String& key, double, double, bool) { writes += key == "activeProfileId"; };

    main->setActiveProfileId ("backup-playback");
    EXPECT_EQ (writes, 1);
    EXPECT_EQ (main->settings().getString ("activeProfileId", {}), "backup-playback");
    EXPECT_EQ (main->activeProfileId(), "backup-playback");
    const auto& values = main->coordinationValues();
    EXPECT_EQ (values.action, CoordinationAction::StopOthers);
    EXPECT_EQ (values.group, "Main Show");
    const auto status = main->instanceStatus().getStatus();
    EXPECT_EQ (status.coordinationAction, (int) CoordinationAction::StopOthers);
    EXPECT_EQ (status.coordinationGroup, "Main Show");
    // The built-in profile now has a file of its own carrying the values.
    EXPECT_EQ (profileJson ("backup-playback")["coordination_action"].toString(), "stop_others");

    // The session file follows on its writer thread.
    const auto session = appData.path().getChildFile ("instances").getChildFile (main->instanceIdentity().instanceId() + ".session.json");
    // Polls while the message loop runs. Until the file exists it reads as empty text, which
    // simply counts as not there yet.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        return session.loadFileAsString().contains ("\"active_profile_id\": \"backup-playback\"");
    }));

    // The same id again, or the same id with blanks around it, does nothing.
    main->setActiveProfileId ("backup-playback");
    main->setActiveProfileId ("  backup-playback ");
    EXPECT_EQ (writes, 1);

    // An empty id is the default profile.
    main->setActiveProfileId ("");
    EXPECT_EQ (main->settings().getString ("activeProfileId", {}), "default");
    EXPECT_EQ (main->coordinationValues().action, CoordinationAction::Independent);
    main->settings().timingCallback = nullptr;
}

TEST_F (ActiveProfileSettings, EachCoordinationSetterSavesIntoTheProfileAndRepublishesOnlyOnAChange)
{
    auto main = startMain();
    const auto profileFile = profileFolder().getChildFile ("default.json");
    struct Case
    {
        const char* name;
        // Called twice per case: the first call must change the value, the second must find it
        // unchanged.
        std::function<void (MainComponent&)> set;
        const char* jsonKey;
        juce::String stored;
    };
    const std::vector<Case> cases {
        { "action", [] (MainComponent& m) { m.setCoordinationAction (CoordinationAction::DuckOthers); }, "coordination_action", "duck_others" },
        { "group", [] (MainComponent& m) { m.setCoordinationGroup ("Studio B"); }, "coordination_group", "Studio B" },
        { "protection", [] (MainComponent& m) { m.setProtectionLevel (InstanceProtectionLevel::Emergency); }, "protection_level", "emergency" },
    };
    // The cases share one component, so each value must differ from what the component already
    // holds, or the first call would write no file.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With the file gone, its presence after the setter proves a write. For "group", setting
        // "Studio B" brings default.json back; after another delete, the same call leaves it
        // absent.
        profileFile.deleteFile();
        c.set (*main);
        ASSERT_TRUE (profileFile.existsAsFile());
        EXPECT_EQ (profileJson ("default")[c.jsonKey].toString(), c.stored);
        // The same value again writes nothing.
        profileFile.deleteFile();
        c.set (*main);
        // The file is missing here, yet nothing is written, so a repeat is judged against the
        // value held in memory rather than the file.
        EXPECT_FALSE (profileFile.existsAsFile());
    }
    // The three changes add up; no settings key carries them.
    const auto& values = main->coordinationValues();
    EXPECT_EQ (values.action, CoordinationAction::DuckOthers);
    EXPECT_EQ (values.group, "Studio B");
    EXPECT_EQ (values.protectionLevel, InstanceProtectionLevel::Emergency);
    EXPECT_EQ (main->instanceStatus().getStatus().coordinationGroup, "Studio B");
    // The fallback text tells a key that was never stored from one stored as an empty string.
    EXPECT_EQ (main->settings().getString ("coordinationGroup", "<absent>"), "<absent>");
}

TEST_F (ActiveProfileSettings, OlderCoordinationKeysApplyOnlyWhileTheProfileHasNoFile)
{
    {
        // The scope closes this store before the component starts and reads the keys.
        test::SettingsInstance settings;
        ASSERT_TRUE (settings.store->setString ("coordinationAction", "pause_others"));
        ASSERT_TRUE (settings.store->setString ("coordinationGroup", "Legacy"));
        ASSERT_TRUE (settings.store->setString ("protectionLevel", "protected"));
    }
    {
        auto main = startMain();
        const auto& values = main->coordinationValues();
        EXPECT_EQ (values.action, CoordinationAction::PauseOthers);
        EXPECT_EQ (values.group, "Legacy");
        EXPECT_EQ (values.protectionLevel, InstanceProtectionLevel::Protected);
        main->setCoordinationGroup ("From the profile"); // gives the profile its file
    }
    // A second start over the same folder, after the first component is gone: the group now comes
    // from the profile's file, not from the "Legacy" key.
    auto main = startMain();
    EXPECT_EQ (main->coordinationValues().group, "From the profile");
}
} // namespace plinova

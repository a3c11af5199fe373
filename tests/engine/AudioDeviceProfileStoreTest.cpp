// Remembered output devices: stored form, upserts, the preferred flag, and
// saving under the settings lock.

#include "AudioDeviceTestRig.h"

#include "engine/AudioDeviceProfileStore.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    // Counts the batches that reach the settings file.
    struct CountingStore final : AppSettingsStore
    {
        using AppSettingsStore::AppSettingsStore;
        // Counts before forwarding, so a batch is counted whether or not the write succeeds.
        bool applyBatch (const BatchWriter& writer) override
        {
            ++batches;
            return AppSettingsStore::applyBatch (writer);
        }
        int batches = 0;
    };

    // Members are built from top to bottom and destroyed in reverse. The folder must exist before
    // the properties and outlive them, and the profile store holds a raw pointer to the settings
    // store, so it has to be declared after it.
    struct ProfileRig
    {
        ProfileRig()
        {
            configureAppSettingsProperties (properties);
            store = std::make_unique<CountingStore> (properties);
            profiles = std::make_unique<AudioDeviceProfileStore> (store.get());
            // Type and detail are joined into one string, so a test can compare the whole list and
            // catch extra events as well as missing ones.
            profiles->onEvent = [this] (const juce::String& type, const juce::String& detail) { events.add (type + " " + detail); };
        }

        ScopedAppDataFolder folder;
        juce::ApplicationProperties properties;
        std::unique_ptr<CountingStore> store;
        std::unique_ptr<AudioDeviceProfileStore> profiles;
        juce::StringArray events;
    };
} // namespace

TEST (AudioDeviceProfiles, FirstOpenAddsAProfileAndAReopenRefreshesIt)
{
    ProfileRig rig;
    const auto before = juce::Time::currentTimeMillis();
    const auto id = rig.profiles->upsertSuccessfulOpen ("ALSA", "Speakers", "Speakers", 48000.0, 512, 2);
    ASSERT_EQ (rig.profiles->profiles().size(), 1u);
    const auto& p = rig.profiles->profiles()[0];
    EXPECT_EQ (p.profileId, id);
    EXPECT_EQ (id.length(), 36);
    EXPECT_TRUE (p.wasLastOpenSuccessful);
    EXPECT_EQ (p.lastSuccessfulSampleRate, 48000.0);
    EXPECT_EQ (p.lastSuccessfulBlockSize, 512);
    EXPECT_EQ (p.lastKnownOutputChannels, 2);
    EXPECT_GE (p.lastSuccessfulOpenTime, before);
    EXPECT_EQ (rig.events, juce::StringArray ({ "audio.profile.saved id=" + id + " device=Speakers" }));

    // The rate and block size differ from the first open, yet the same id comes back. They are not
    // part of what identifies a profile, so a reopen updates the entry in place.
    EXPECT_EQ (rig.profiles->upsertSuccessfulOpen ("ALSA", "Speakers", "Speakers", 44100.0, 256, 2), id);
    EXPECT_EQ (rig.profiles->profiles().size(), 1u);
    EXPECT_EQ (rig.profiles->profiles()[0].lastSuccessfulSampleRate, 44100.0);

    // Stored as one JSON line and read back with every field.
    AudioDeviceProfileStore reread (rig.store.get());
    reread.load();
    ASSERT_EQ (reread.profiles().size(), 1u);
    EXPECT_EQ (reread.profiles()[0].profileId, id);
    EXPECT_EQ (reread.profiles()[0].lastSuccessfulBlockSize, 256);
    // Compared in whole seconds, because the stored form need not keep the milliseconds: 5123 and
    // 5000 both give 5.
    EXPECT_EQ (reread.profiles()[0].lastSuccessfulOpenTime / 1000, rig.profiles->profiles()[0].lastSuccessfulOpenTime / 1000);
    const auto text = rig.store->getString (AudioDeviceProfileStore::settingsKey);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith ("[{\"profileId\": \"" + id + "\"")) << text;
}

// Marking B must remove the mark from A. The second clear finds nothing to remove, so it returns
// false and writes no batch.
TEST (AudioDeviceProfiles, OnlyOnePreferredAndClearingSavesOnlyWhenSomethingWasSet)
{
    ProfileRig rig;
    const auto a = rig.profiles->upsertSuccessfulOpen ("ALSA", "A", "A", 48000.0, 512, 2);
    const auto b = rig.profiles->upsertSuccessfulOpen ("ALSA", "B", "B", 48000.0, 512, 2);
    EXPECT_TRUE (rig.profiles->setPreferred (a));
    EXPECT_TRUE (rig.profiles->setPreferred (b));
    int preferred = 0;
    for (const auto& p : rig.profiles->profiles())
        preferred += p.preferredForStartup ? 1 : 0;
    EXPECT_EQ (preferred, 1);
    EXPECT_EQ (rig.profiles->preferredProfile()->profileId, b);

    const auto batches = rig.store->batches;
    EXPECT_TRUE (rig.profiles->clearPreferred());
    EXPECT_FALSE (rig.profiles->clearPreferred());
    EXPECT_EQ (rig.store->batches, batches + 1);
}

// Text that is not JSON, or not an array, gives an empty list. Inside an array, an element that is
// not an object still takes a place as an empty profile, so the third case counts 2.
TEST (AudioDeviceProfiles, BadStoredValuesReadSafely)
{
    struct Case
    {
        const char* stored;
        size_t count;
    };
    const Case cases[] = {
        { "not json", 0 },
        { "{\"profileId\": \"x\"}", 0 },
        { "[1, {\"profileId\": \"x\", \"lastSuccessfulOpenTime\": \"\"}]", 2 },
    };
    for (const auto& tc : cases)
    {
        ProfileRig rig;
        rig.store->setString (AudioDeviceProfileStore::settingsKey, tc.stored);
        rig.profiles->load();
        ASSERT_EQ (rig.profiles->profiles().size(), tc.count) << tc.stored;
        if (tc.count == 2)
        {
            EXPECT_TRUE (rig.profiles->profiles()[0].profileId.isEmpty());
            EXPECT_EQ (rig.profiles->profiles()[1].profileId, "x");
            // An empty string in place of the time reads as 0.
            EXPECT_EQ (rig.profiles->profiles()[1].lastSuccessfulOpenTime, 0);
        }
    }

    // Without settings the list lives in memory only.
    AudioDeviceProfileStore memoryOnly (nullptr);
    memoryOnly.load();
    // With no settings to write to, save reports false, but the upsert below still adds its
    // profile to the list.
    EXPECT_FALSE (memoryOnly.save());
    memoryOnly.upsertSuccessfulOpen ("ALSA", "A", "", 48000.0, 512, 2);
    EXPECT_EQ (memoryOnly.profiles().size(), 1u);
}

// Two instances share one settings folder, and both exist before either writes. Saving the
// profiles must merge into what is in the file by then and not write back the older values the
// first instance holds.
TEST (AudioDeviceProfiles, SavingKeepsKeysAnotherInstanceSavedMeanwhile)
{
    ScopedAppDataFolder folder;
    SettingsInstance first;
    SettingsInstance second;
    AudioDeviceProfileStore profiles (first.store.get());
    profiles.load();

    // The other instance saves a key after this one read the file.
    ASSERT_TRUE (second.store->setString ("appearance.themeId", "midnight"));
    profiles.upsertSuccessfulOpen ("ALSA", "Speakers", "Speakers", 48000.0, 512, 2);

    // A fresh instance reads what is really in the file, not values cached by the first two.
    SettingsInstance third;
    EXPECT_EQ (third.store->getString ("appearance.themeId"), "midnight");
    EXPECT_TRUE (third.store->getString (AudioDeviceProfileStore::settingsKey).contains ("Speakers"));
}

TEST (AudioDeviceProfiles, MakingTheCurrentDevicePreferredAndClearingIt)
{
    AudioDeviceRig rig ({ virtualDevice ("A", 2), virtualDevice ("B", 16) });
    ASSERT_TRUE (rig.start ("B"));
    rig.session->makeCurrentDevicePreferred();
    auto* store = rig.session->profileStore();
    // The pointer is null when no profile is preferred, so this must stop the test before the next
    // line dereferences it.
    ASSERT_NE (store->preferredProfile(), nullptr);
    EXPECT_EQ (store->preferredProfile()->deviceName, "B");
    // The monitor's home device has to follow the new preference at once, without a restart.
    EXPECT_EQ (rig.monitor().homeDeviceName(), "B");
    EXPECT_EQ (rig.session->preferredDeviceName(), "B");
    EXPECT_TRUE (rig.hasEvent ("audio.profile.preferred_changed"));
    EXPECT_FALSE (rig.coordinator().status().preferredDeviceMissing);

    rig.session->clearPreferredDevice();
    rig.session->clearPreferredDevice();
    EXPECT_EQ (store->preferredProfile(), nullptr);
    int changed = 0;
    for (const auto& type : rig.eventTypes())
        changed += type == "audio.profile.preferred_changed" ? 1 : 0;
    // One event for making B preferred and one for each of the two clears. The session reports a
    // clear even when nothing was preferred any more.
    EXPECT_EQ (changed, 3);
    EXPECT_EQ (rig.log.count ("audio.profile.preferred_changed id=(none)"), 2);
}
} // namespace plinova::test

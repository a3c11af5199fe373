/*
 * Checks how a bus routing is held, fitted to a device, stored in the settings and shown as text.
 * A routing is edited in memory, measured against a device's channel count by the fit check,
 * written as one group of keys for each bus, and read back by a restore that also answers whether
 * the stored form must be rewritten. Rules with many inputs run as tables, each row on a fresh
 * routing. The settings tests share one temporary app-data folder per test and open a second
 * program instance on the same file to stand for a restart, so what they compare has been through
 * the disk.
 */
#include <gtest/gtest.h>

#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "engine/BusRouting.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"

#include <functional>
#include <memory>

namespace plinova
{
namespace
{
// Expected in full on devices with one or two channels, whichever buses fit there. It is compared
// exactly, so the wording here and in the engine must change together.
const juce::String stereoMessage ("Audio device exposes only stereo output. Headphones and Matrix buses are muted "
                                  "until a multi-channel device is selected.");
// The muted buses follow in index order, joined by ", " and closed with a full stop. Master is not
// named even when it doesn't fit, because it is not muted.
const juce::String unfitPrefix ("Some output buses don't fit the device's channel count and are muted: ");

// Start channels count from 0, so { 10, 2, true } is the eleventh and twelfth output.
struct Bus
{
    int start, count;
    bool enabled;
};

// The checks are EXPECTs, so one call reports every field that differs. The trace names the bus,
// because callers run this in loops where the line alone would not tell which one failed.
void expectBus (const BusRouting& routing, int bus, Bus expected)
{
    SCOPED_TRACE ("bus " + std::to_string (bus));
    EXPECT_EQ (routing.startChannel[(size_t) bus].load(), expected.start);
    EXPECT_EQ (routing.channelCount[(size_t) bus].load(), expected.count);
    EXPECT_EQ (routing.enabled[(size_t) bus].load(), expected.enabled);
}

// Each test gets its own app-data folder, so it starts without a settings file.
class BusRoutingSettingsTest : public ::testing::Test
{
protected:
    // A program start: its own properties object and store over the settings file.
    using Instance = test::SettingsInstance;

    // Writes raw keys into the settings file, as an older program version left them.
    static void writeRaw (const std::function<void (juce::PropertiesFile&)>& writer)
    {
        // Local to this helper, so the older program is gone before the test opens its own
        // instance on the file.
        Instance older;
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE (older.store->applyBatch (writer));
    }

    // Loads the settings file afresh with the program's own options, so a check sees what reached
    // the disk and not values still held in a running instance's memory.
    static std::unique_ptr<juce::PropertiesFile> onDisk()
    {
        return std::make_unique<juce::PropertiesFile> (appSettingsFileOptions());
    }

    test::ScopedAppDataFolder temp_;
};
} // namespace

TEST (BusRouting, NamesDefaultsAndCopies)
{
    // The position in this list is the bus index, which is also the bit in the masks and the
    // number in the settings keys: Matrix 2 is bus 3, bit 0x8 and "bus.3.".
    const char* names[] = { "Master", "Headphones", "Matrix 1", "Matrix 2", "Matrix 3", "Matrix 4" };
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ (nameForOutputBus (b), juce::String (names[b]));
    EXPECT_EQ (nameForOutputBus (-1), juce::String ("Unknown"));
    EXPECT_EQ (nameForOutputBus (6), juce::String ("Unknown"));

    BusRouting routing;
    // By default the buses lie side by side in stereo pairs. Matrix 4 takes channels 10 and 11, so
    // the whole default routing needs twelve channels.
    for (int b = 0; b < 6; ++b)
        expectBus (routing, b, { 2 * b, 2, true });
    EXPECT_EQ (routing.fitMuteMask.load(), 0u);
    EXPECT_EQ (routing.auxRoutedMask.load(), 0u);

    // Each value set here differs from its default (bus 3 starts as 6, 2, true), so a copy that
    // left one out would show.
    routing.setBus (3, 12, 1, false);
    routing.fitMuteMask = 0x38u;
    routing.auxRoutedMask = 0x4u;
    const BusRouting copy (routing);
    EXPECT_TRUE (copy == routing);
    // Read directly as well, since a field that both the copy and the comparison forgot would pass
    // the equality check above.
    expectBus (copy, 3, { 12, 1, false });
    EXPECT_EQ (copy.fitMuteMask.load(), 0x38u);
    EXPECT_EQ (copy.auxRoutedMask.load(), 0x4u);

    BusRouting assigned;
    // Shows that the comparison can fail, and that the assignment below has something to change.
    EXPECT_FALSE (assigned == routing);
    assigned = routing;
    EXPECT_TRUE (assigned == routing);
}

TEST (BusRouting, FitCheckFlagsMasksAndMessages)
{
    struct Case
    {
        const char* name;
        // Applied on top of the default routing, so a row states only what it changes.
        std::function<void (BusRouting&)> edit;
        int channels;
        bool fits[6]; // Master, Headphones, Matrix 1..4
        bool stereoOnly;
        // Bit b stands for bus b. It stays 0 when there are no channels at all, although nothing
        // fits then.
        uint32_t mutedMask;
        juce::String message;
    };

    const auto none = [] (BusRouting&) {};
    // A bus fits when its start is not negative, its count is above 0 and start + count is at most
    // the channel count. With six channels Matrix 1 (4 + 2 = 6) fits and Matrix 2 (6 + 2 = 8) does
    // not. The huge values guard the sum: 0x7fffffff + 2 is beyond a 32-bit int, and wrapped to a
    // negative number it would seem to fit, while 0x7ffffffd + 2 is exactly 0x7fffffff and must
    // still pass.
    const Case cases[] = {
        { "no channels", none, 0, { false, false, false, false, false, false }, false, 0u, "No output channels available." },
        { "negative channels", none, -2, { false, false, false, false, false, false }, false, 0u, "No output channels available." },
        { "mono device", none, 1, { false, false, false, false, false, false }, true, 0x3eu, stereoMessage },
        { "stereo device", none, 2, { true, false, false, false, false, false }, true, 0x3eu, stereoMessage },
        { "mono master on mono device", [] (BusRouting& r) { r.setBus (0, 0, 1, true); }, 1,
          { true, false, false, false, false, false }, true, 0x3eu, stereoMessage },
        { "six channels", none, 6, { true, true, true, false, false, false }, false, 0x38u,
          unfitPrefix + "Matrix 2, Matrix 3, Matrix 4." },
        { "twelve channels", none, 12, { true, true, true, true, true, true }, false, 0u, "" },
        { "three channels", none, 3, { true, false, false, false, false, false }, false, 0x3eu,
          unfitPrefix + "Headphones, Matrix 1, Matrix 2, Matrix 3, Matrix 4." },
        { "master off the end", [] (BusRouting& r) { r.setBus (0, 4, 2, true); }, 4,
          { false, true, false, false, false, false }, false, 0x3cu,
          unfitPrefix + "Matrix 1, Matrix 2, Matrix 3, Matrix 4." },
        { "disabled bus is still checked", [] (BusRouting& r) { r.setBus (1, 14, 4, false); }, 16,
          { true, false, true, true, true, true }, false, 0x2u, unfitPrefix + "Headphones." },
        { "mono, silent and negative buses", [] (BusRouting& r) {
              r.setBus (1, 3, 1, true);  // mono on channel 3: fits
              r.setBus (2, 4, 0, true);  // no channels: never fits
              r.setBus (3, -2, 2, true); // before the first channel
          }, 12, { true, true, false, false, true, true }, false, 0xcu, unfitPrefix + "Matrix 1, Matrix 2." },
        { "huge start does not wrap", [] (BusRouting& r) { r.setBus (5, 0x7fffffff, 2, true); }, 16,
          { true, true, true, true, true, false }, false, 0x20u, unfitPrefix + "Matrix 4." },
        { "huge count does not wrap", [] (BusRouting& r) { r.setBus (4, 2, 0x7fffffff, true); }, 16,
          { true, true, true, true, false, true }, false, 0x10u, unfitPrefix + "Matrix 3." },
        { "sum at the limit fits", [] (BusRouting& r) { r.setBus (5, 0x7ffffffd, 2, true); }, 0x7fffffff,
          { true, true, true, true, true, true }, false, 0u, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BusRouting routing;
        c.edit (routing);
        const auto result = validateBusFit (routing, c.channels);

        EXPECT_EQ (result.masterFits, c.fits[0]);
        EXPECT_EQ (result.headphonesFits, c.fits[1]);
        EXPECT_EQ (result.matrix1Fits, c.fits[2]);
        EXPECT_EQ (result.matrix2Fits, c.fits[3]);
        EXPECT_EQ (result.matrix3Fits, c.fits[4]);
        EXPECT_EQ (result.matrix4Fits, c.fits[5]);
        EXPECT_EQ (result.stereoOnly, c.stereoOnly);
        EXPECT_EQ (result.mutedMask, c.mutedMask);
        EXPECT_EQ (result.message, c.message);
        // Master is never muted by the fit check, even where it doesn't fit: at start 4 on four
        // channels the mask is 0x3c, with bit 0 clear.
        EXPECT_EQ (result.mutedMask & 1u, 0u);
    }
}

// A pair number p means start channel 2 * p, with p held to 0..7: pair 5 gives 10, pair 12 gives
// 14, pair -1 gives 0. A stored start is held to 0..14 in the same way, but an odd start or a
// count other than 2 is refused and the bus keeps what it had.
TEST (BusRouting, RestoreReadsStoredPairsAndMigratesOlderKeys)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> keys;
        int bus;
        Bus expected;
        // Follows the schema version alone: true without the version key, false at version 2, even
        // when a stored value was refused or limited.
        bool needsMigration;
    };

    // Each case starts from a routing whose bus 4 (Matrix 3) sits on 12-13, so
    // "keeps its routing" is told apart from the defaults.
    const Case cases[] = {
        { "no keys at all", {}, 0, { 0, 2, true }, true },
        { "schema 1 pair", { { "bus.3.pair", "5" } }, 3, { 10, 2, true }, true },
        { "pair above 7 is limited", { { "bus.2.pair", "12" } }, 2, { 14, 2, true }, true },
        { "negative pair", { { "bus.2.pair", "-1" } }, 2, { 0, 2, true }, true },
        { "odd start keeps the bus", { { "bus.schema_version", "2" }, { "bus.4.start_channel", "5" }, { "bus.4.channel_count", "2" } },
          4, { 12, 2, true }, false },
        { "mono count keeps the bus", { { "bus.schema_version", "2" }, { "bus.4.start_channel", "6" }, { "bus.4.channel_count", "1" } },
          4, { 12, 2, true }, false },
        { "start without count uses the current count", { { "bus.schema_version", "2" }, { "bus.4.start_channel", "2" } },
          4, { 2, 2, true }, false },
        { "start above 14 is limited", { { "bus.schema_version", "2" }, { "bus.0.start_channel", "20" }, { "bus.0.channel_count", "2" } },
          0, { 14, 2, true }, false },
        { "negative even start", { { "bus.schema_version", "2" }, { "bus.0.start_channel", "-4" }, { "bus.0.channel_count", "2" } },
          0, { 0, 2, true }, false },
        { "start channel wins over pair", { { "bus.5.start_channel", "2" }, { "bus.5.channel_count", "2" }, { "bus.5.pair", "7" } },
          5, { 2, 2, true }, true },
        { "enabled ignored at schema 1", { { "bus.1.enabled", "0" } }, 1, { 2, 2, true }, true },
        { "enabled read at schema 2", { { "bus.schema_version", "2" }, { "bus.1.enabled", "0" } }, 1, { 2, 2, false }, false },
        { "missing enabled at schema 2", { { "bus.schema_version", "2" } }, 1, { 2, 2, true }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::PropertySet settings;
        for (const auto& [key, value] : c.keys)
            settings.setValue (key, value);

        BusRouting routing;
        // The default start of this bus is 8, so a refused value that fell back to the default
        // would fail.
        routing.setBus (4, 12, 2, true);
        routing.setBus (1, 2, 2, false); // restore sets every enabled flag
        EXPECT_EQ (restoreRouting (settings, routing), c.needsMigration);
        expectBus (routing, c.bus, c.expected);
    }
}

TEST_F (BusRoutingSettingsTest, EmptySettingsFileIsRewrittenInTheCurrentSchema)
{
    Instance program;
    BusRouting routing;
    ASSERT_TRUE (restoreRouting (*program.store, routing));
    EXPECT_TRUE (routing == BusRouting());
    ASSERT_TRUE (saveRouting (*program.store, routing));

    // The program is still running here, so the save must have written the file by the time it
    // returned.
    const auto file = onDisk();
    EXPECT_EQ (file->getValue ("bus.schema_version"), juce::String ("2"));
    const auto& keys = file->getAllProperties().getAllKeys();
    int busKeys = 0;
    for (const auto& key : keys)
        if (key.startsWith ("bus.") && key != "bus.schema_version")
            ++busKeys;
    // Six buses with three keys each; a leftover or extra key fails here.
    EXPECT_EQ (busKeys, 18);
    for (int b = 0; b < 6; ++b)
    {
        // The fallbacks (-1, and false below) differ from the expected values, so a missing key
        // cannot pass.
        EXPECT_EQ (file->getIntValue ("bus." + juce::String (b) + ".start_channel", -1), 2 * b);
        EXPECT_EQ (file->getIntValue ("bus." + juce::String (b) + ".channel_count", -1), 2);
        EXPECT_TRUE (file->getBoolValue ("bus." + juce::String (b) + ".enabled", false));
        EXPECT_TRUE (isAllowlistedAppSettingKey ("bus." + juce::String (b) + ".enabled"));
    }

    Instance restarted;
    BusRouting again;
    // False now: the version key is in place, so the rewrite happens once and not at every start.
    EXPECT_FALSE (restoreRouting (*restarted.store, again));
    EXPECT_TRUE (again == routing);
}

TEST_F (BusRoutingSettingsTest, RoutingRoundTripsThroughTheSettingsFile)
{
    // Only even starts from 0 to 14 with a count of 2 are used, since restoring would refuse or
    // limit anything else. Buses 3 and 4 stay at their defaults.
    BusRouting edited;
    edited.setBus (0, 2, 2, true);
    edited.setBus (1, 0, 2, true);
    edited.setBus (2, 14, 2, false);
    edited.setBus (5, 8, 2, false);
    edited.fitMuteMask = 0x38u;  // device-dependent: not stored
    edited.auxRoutedMask = 0x2u; // set again by the live aux routing: not stored

    {
        // The scope ends this program before the next one opens the file.
        Instance program;
        ASSERT_TRUE (saveRouting (*program.store, edited));
        program.store->setString ("app.master_volume", "0.5"); // other keys live beside the routing
    }

    Instance restarted;
    BusRouting restored;
    EXPECT_FALSE (restoreRouting (*restarted.store, restored));
    for (int b = 0; b < 6; ++b)
        expectBus (restored, b, { edited.startChannel[(size_t) b].load(), 2, edited.enabled[(size_t) b].load() });
    EXPECT_EQ (restored.fitMuteMask.load(), 0u);
    EXPECT_EQ (restored.auxRoutedMask.load(), 0u);
    EXPECT_EQ (restarted.store->getString ("app.master_volume"), juce::String ("0.5"));
}

TEST_F (BusRoutingSettingsTest, OlderPairKeysAreMigratedAndRemoved)
{
    writeRaw ([] (juce::PropertiesFile& file) {
        file.setValue ("bus.3.pair", 5);
        file.setValue ("bus.1.enabled", false); // not read before schema 2
        file.setValue ("other.key", "kept");
    });

    Instance program;
    BusRouting routing;
    ASSERT_TRUE (restoreRouting (*program.store, routing));
    expectBus (routing, 3, { 10, 2, true });
    expectBus (routing, 1, { 2, 2, true });
    ASSERT_TRUE (saveRouting (*program.store, routing));

    const auto file = onDisk();
    // Saving also drops the older key.
    EXPECT_FALSE (file->containsKey ("bus.3.pair"));
    EXPECT_EQ (file->getIntValue ("bus.3.start_channel", -1), 10);
    EXPECT_EQ (file->getIntValue ("bus.schema_version", -1), 2);
    // The ignored false must be overwritten with true. Left in the file beside version 2, it would
    // be read at the next start and switch the bus off.
    EXPECT_TRUE (file->getBoolValue ("bus.1.enabled", false));
    EXPECT_EQ (file->getValue ("other.key"), juce::String ("kept"));

    Instance restarted;
    BusRouting again;
    EXPECT_FALSE (restoreRouting (*restarted.store, again));
    EXPECT_TRUE (again == routing);
}

TEST_F (BusRoutingSettingsTest, UnavailableSettingsFileReadsAsEmptyAndSavesNothing)
{
    // Never given storage parameters, so it has no settings file to open.
    juce::ApplicationProperties unconfigured;
    AppSettingsStore store (unconfigured);
    BusRouting routing;
    routing.setBus (2, 6, 2, false);

    EXPECT_TRUE (restoreRouting (store, routing));
    // As with an empty file, the start and count stay as they were (the default start is 4), while
    // the enabled flag is set back to true.
    expectBus (routing, 2, { 6, 2, true });
    EXPECT_FALSE (saveRouting (store, routing));
}

// What the Phone card says when the headphones bus plays on the open device.
TEST (BusRoutingText, ThePrimaryDeviceAndTheBusChannels)
{
    struct Case
    {
        const char* device;
        int start, count;
        bool enabled, unfit, dualMono;
        const char* text;
    };
    // The text counts outputs from 1: start 2 with two channels is "Out 3/4", with one channel
    // "Out 3". Spaces around the device name are trimmed, and an empty name gives an empty text.
    const Case cases[] = {
        { "Desk", 2, 2, true, false, false, "Desk (Out 3/4)" },
        { " Desk ", 6, 2, true, false, false, "Desk (Out 7/8)" },
        { "Desk", 2, 1, true, false, false, "Desk (Out 3)" },
        { "Desk", 2, 2, true, true, false, "Desk (Out 3/4, not on this device)" },
        { "Desk", 2, 2, false, false, false, "" },  // off: it plays nowhere
        { "Desk", 2, 2, false, false, true, "Desk (Out 2)" }, // dual mono plays it on the right output
        { "", 2, 2, true, false, false, "" },
    };
    for (const auto& c : cases)
    {
        BusRouting routing;
        routing.setBus (BusRouting::headphones, c.start, c.count, c.enabled);
        // No channel count is passed to the text function, so the mute bit is what tells it that
        // the bus doesn't fit.
        routing.fitMuteMask = c.unfit ? 1u << BusRouting::headphones : 0u;
        EXPECT_EQ (primaryBusDeviceText (c.device, routing, BusRouting::headphones, c.dualMono), c.text) << c.text;
    }
}
} // namespace plinova

/*
 * Keeps the map from output buses to device channels: copies and compares it field by field, moves
 * it to and from a property set, words it for display and checks it against a device's channel
 * count. The fit check hands its mute mask back in the result, while the display text reads the
 * mask held in the routing, so the caller has to carry it from one to the other. Atomic loads and
 * stores here are relaxed, so no order holds between fields.
 */
#include "engine/BusRouting.h"

#include "model/AppSettingsStore.h"

namespace plinova
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr int currentSchemaVersion = 2;
const char* const schemaVersionKey = "bus.schema_version";

// Bus 2 with the suffix ".enabled" gives "bus.2.enabled".
juce::String busKey (int bus, const char* suffix)
{
    return "bus." + juce::String (bus) + suffix;
}
} // namespace

BusRouting::BusRouting() noexcept
{
    for (int b = 0; b < numBuses; ++b)
        setBus (b, 2 * b, 2, true);
}

// Atomics cannot be copy-constructed, so the copy goes through operator=, which writes every
// field.
BusRouting::BusRouting (const BusRouting& other) noexcept
{
    *this = other;
}

// Not a snapshot of the whole: an edit of `other` on another thread during the copy can leave old
// and new fields side by side.
BusRouting& BusRouting::operator= (const BusRouting& other) noexcept
{
    if (this != &other)
    {
        for (int b = 0; b < numBuses; ++b)
            setBus (b, other.startChannel[(size_t) b].load (relaxed), other.channelCount[(size_t) b].load (relaxed),
                    other.enabled[(size_t) b].load (relaxed));
        fitMuteMask.store (other.fitMuteMask.load (relaxed), relaxed);
        auxRoutedMask.store (other.auxRoutedMask.load (relaxed), relaxed);
    }
    return *this;
}

// An index outside 0 to 5 is ignored. Start and count are stored unchecked, negative values too;
// validateBusFit judges them later.
void BusRouting::setBus (int bus, int32_t start, int32_t count, bool isEnabled) noexcept
{
    if (bus < 0 || bus >= numBuses)
        return;
    startChannel[(size_t) bus].store (start, relaxed);
    channelCount[(size_t) bus].store (count, relaxed);
    enabled[(size_t) bus].store (isEnabled, relaxed);
}

bool BusRouting::operator== (const BusRouting& other) const noexcept
{
    for (size_t b = 0; b < (size_t) numBuses; ++b)
        if (startChannel[b].load (relaxed) != other.startChannel[b].load (relaxed)
            || channelCount[b].load (relaxed) != other.channelCount[b].load (relaxed)
            || enabled[b].load (relaxed) != other.enabled[b].load (relaxed))
            return false;
    return fitMuteMask.load (relaxed) == other.fitMuteMask.load (relaxed)
           && auxRoutedMask.load (relaxed) == other.auxRoutedMask.load (relaxed);
}

//==============================================================================
juce::String nameForOutputBus (int bus)
{
    switch (bus)
    {
        case 0: return "Master";
        case 1: return "Headphones";
        case 2: return "Matrix 1";
        case 3: return "Matrix 2";
        case 4: return "Matrix 3";
        case 5: return "Matrix 4";
        default: return "Unknown";
    }
}

bool restoreRouting (const juce::PropertySet& settings, BusRouting& routing)
{
    // A set without the version key counts as schema 1.
    const auto version = settings.getIntValue (schemaVersionKey, 1);

    for (int b = 0; b < BusRouting::numBuses; ++b)
    {
        const auto i = (size_t) b;
        // Below schema 2 the enabled key is not read, and the bus comes out enabled whatever
        // `routing` held before.
        routing.enabled[i].store (version >= currentSchemaVersion ? settings.getBoolValue (busKey (b, ".enabled"), true)
                                                                  : true,
                                  relaxed);

        const auto startKey = busKey (b, ".start_channel");
        const auto pairKey = busKey (b, ".pair");

        // The start-channel key wins over the older pair key, which is read just where the newer
        // one is absent. With neither, start and count stay as they were.
        if (settings.containsKey (startKey))
        {
            const auto start = settings.getIntValue (startKey, routing.startChannel[i].load (relaxed));
            const auto count = settings.getIntValue (busKey (b, ".channel_count"), routing.channelCount[i].load (relaxed));

            // Only a stereo pair on an even channel is taken; anything else
            // leaves the bus as it was.
            if (count == 2 && start % 2 == 0)
            {
                // The pair index is held to 0-7: a stored start of 6 gives pair 3 and channel 6,
                // 20 comes down to pair 7 and channel 14, and -2 comes up to channel 0.
                routing.startChannel[i].store (2 * juce::jlimit (0, 7, start / 2), relaxed);
                routing.channelCount[i].store (2, relaxed);
            }
        }
        else if (settings.containsKey (pairKey))
        {
            // The older key holds a pair index, not a channel: pair 3 means channels 6 and 7.
            const auto pair = settings.getIntValue (pairKey, b);
            routing.startChannel[i].store (2 * juce::jlimit (0, 7, pair), relaxed);
            routing.channelCount[i].store (2, relaxed);
        }
    }

    return version < currentSchemaVersion;
}

void saveRouting (juce::PropertySet& settings, const BusRouting& routing)
{
    settings.setValue (schemaVersionKey, currentSchemaVersion);

    for (int b = 0; b < BusRouting::numBuses; ++b)
    {
        const auto i = (size_t) b;
        settings.setValue (busKey (b, ".start_channel"), (int) routing.startChannel[i].load (relaxed));
        settings.setValue (busKey (b, ".channel_count"), (int) routing.channelCount[i].load (relaxed));
        settings.setValue (busKey (b, ".enabled"), routing.enabled[i].load (relaxed));
        // restoreRouting passes over a pair key that stands beside a start key, so removing it
        // loses nothing.
        settings.removeValue (busKey (b, ".pair"));
    }
}

bool restoreRouting (const AppSettingsStore& store, BusRouting& routing)
{
    if (auto* file = store.getSettingsFile())
        return restoreRouting (*file, routing);

    // An empty set has no version key, so this enables the buses, keeps their channels and answers
    // true.
    return restoreRouting (juce::PropertySet(), routing);
}

bool saveRouting (AppSettingsStore& store, const BusRouting& routing)
{
    // Taken before the batch, so edits made to `routing` while the batch runs do not reach the
    // file.
    const BusRouting copy (routing);
    return store.applyBatch ([&copy] (juce::PropertiesFile& file) { saveRouting (file, copy); });
}

juce::String primaryBusDeviceText (const juce::String& deviceName, const BusRouting& routing, int bus, bool dualMono)
{
    const auto name = deviceName.trim();
    if (name.isEmpty() || bus < 0 || bus >= BusRouting::numBuses)
        return {};
    const auto b = (size_t) bus;
    // The dual-mono text does not depend on the start and count stored for the headphones.
    if (dualMono && bus == BusRouting::headphones)
        return name + " (Out 2)";
    const auto start = routing.startChannel[b].load (relaxed);
    const auto count = routing.channelCount[b].load (relaxed);
    if (! routing.enabled[b].load (relaxed) || count <= 0 || start < 0)
        return {};
    // The routing counts channels from 0 and the text from 1: start 2 with count 2 reads "Out
    // 3/4".
    auto channels = "Out " + juce::String (start + 1);
    if (count >= 2)
        channels << "/" << juce::String (start + count);
    if ((routing.fitMuteMask.load (relaxed) & (1u << b)) != 0)
        channels << ", not on this device";
    return name + " (" + channels + ")";
}

BusFitResult validateBusFit (const BusRouting& routing, int outputChannels)
{
    // Widened to 64 bits, so a very large stored start plus its count cannot overflow and pass for
    // a fit.
    const auto fits = [&] (int bus) {
        const auto start = (int64_t) routing.startChannel[(size_t) bus].load (relaxed);
        const auto count = (int64_t) routing.channelCount[(size_t) bus].load (relaxed);
        return start >= 0 && count > 0 && start + count <= outputChannels;
    };

    BusFitResult result;
    // Set ahead of the early returns, so it also holds for stereo devices and for devices without
    // outputs.
    result.masterFits = fits (BusRouting::master);

    if (outputChannels <= 0)
    {
        result.message = "No output channels available.";
        return result;
    }

    if (outputChannels <= 2)
    {
        result.stereoOnly = true;
        // 0x3e is binary 111110: bits 1 to 5, Headphones to Matrix 4. They are muted even where
        // their own channels would be 0 and 1.
        result.mutedMask = 0x3e;
        result.message = "Audio device exposes only stereo output. Headphones and Matrix buses are muted "
                         "until a multi-channel device is selected.";
        return result;
    }

    // In bus order from Headphones on, because the loop finds a bus's flag at index bus - 1.
    // Another order would set the wrong flags.
    bool* const flags[] = { &result.headphonesFits, &result.matrix1Fits, &result.matrix2Fits,
                            &result.matrix3Fits, &result.matrix4Fits };
    juce::StringArray unfit;

    // With the default routing on 4 channels, Headphones end at 2 + 2 = 4 and fit; Matrix 1 needs
    // 4 + 2 = 6 and does not, nor do the buses after it, so the mask ends as 0x3c. Master stays
    // out of the loop: when it does not fit, masterFits alone tells.
    for (int bus = BusRouting::headphones; bus < BusRouting::numBuses; ++bus)
    {
        const auto ok = fits (bus);
        *flags[bus - 1] = ok;
        if (! ok)
        {
            result.mutedMask |= 1u << bus;
            unfit.add (nameForOutputBus (bus));
        }
    }

    if (! unfit.isEmpty())
        result.message = "Some output buses don't fit the device's channel count and are muted: "
                         + unfit.joinIntoString (", ") + ".";
    return result;
}
} // namespace plinova

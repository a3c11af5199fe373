#pragma once

#include "engine/BusFitResult.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace plinova
{
class AppSettingsStore;

// Where each of the six output buses leaves on the primary output device.
//
// The engine's live copy is edited in place on the message thread while the
// audio thread reads it every block, so every field is a lone atomic: writers
// store fields one at a time and the render loads them one at a time (a block
// may see part of an edit). Plain reads and writes of the fields
// (`routing.enabled[b]`, `routing.fitMuteMask = m`) are atomic; copies load
// and store field by field.
struct BusRouting
{
    static constexpr int numBuses = 6;

    // Bus indices.
    static constexpr int master = 0;
    static constexpr int headphones = 1;
    static constexpr int matrix1 = 2;
    static constexpr int matrix2 = 3;
    static constexpr int matrix3 = 4;
    static constexpr int matrix4 = 5;

    // First device output channel of each bus, counted from 0.
    std::array<std::atomic<int32_t>, numBuses> startChannel;
    // 2: a stereo pair; 1: the bus leaves as one channel; 0 or less: nothing.
    std::array<std::atomic<int32_t>, numBuses> channelCount;
    // A disabled bus takes no voices and reaches no output.
    std::array<std::atomic<bool>, numBuses> enabled;
    // Bit i: bus i does not fit the open device (written by the fit check at each device start).
    std::atomic<uint32_t> fitMuteMask { 0 };
    // Bit i: bus i leaves on an auxiliary device instead of the primary one.
    std::atomic<uint32_t> auxRoutedMask { 0 };

    // Bus i on channels 2i and 2i+1, all enabled, both masks clear.
    BusRouting() noexcept;
    BusRouting (const BusRouting& other) noexcept;
    BusRouting& operator= (const BusRouting& other) noexcept;

    // Sets one bus's three fields (each store is relaxed; see above).
    void setBus (int bus, int32_t start, int32_t count, bool isEnabled) noexcept;

    // Field-by-field equality (relaxed loads).
    bool operator== (const BusRouting& other) const noexcept;
};

// "Master", "Headphones", "Matrix 1" ... "Matrix 4"; "Unknown" for any other index.
juce::String nameForOutputBus (int bus);

// Where a bus leaves on the primary device, as the routing cards show it
// under the bus: the device's name and its output channels, "USB Audio (Out
// 3/4)" for a pair, "(Out 3)" for one channel; the headphones bus in the
// dual-mono mode leaves on the right output, "(Out 2)". Empty without a
// device name or when the bus is off (it plays nowhere); a bus that does not
// fit the device says so ("(Out 7/8, not on this device)").
juce::String primaryBusDeviceText (const juce::String& deviceName, const BusRouting& routing, int bus, bool dualMono);

// Reads the stored routing into `routing` (buses without stored keys keep their
// values; stored routings are always stereo pairs on channels 0-1 up to 14-15)
// and answers whether the stored schema is older than the current one, i.e.
// the file should be rewritten with saveRouting at once.
bool restoreRouting (const juce::PropertySet& settings, BusRouting& routing);

// Writes "bus.schema_version" 2 and each bus's start channel, channel count and
// enabled flag, and removes the older per-bus pair keys. The masks are not
// stored. Writes straight into the properties: run it inside
// AppSettingsStore::applyBatch (or use the store overload below).
void saveRouting (juce::PropertySet& settings, const BusRouting& routing);

// The same through the settings store: restore from its file (an unavailable
// file reads as an empty one); save under its lock (false when not saved).
bool restoreRouting (const AppSettingsStore& store, BusRouting& routing);
bool saveRouting (AppSettingsStore& store, const BusRouting& routing);

// Compares the routing with the number of active output channels of the device
// that has just started. A bus fits when its start is 0 or more, its count is
// above 0 and start + count is at most `outputChannels`. The enabled flags are
// not looked at.
BusFitResult validateBusFit (const BusRouting& routing, int outputChannels);
} // namespace plinova

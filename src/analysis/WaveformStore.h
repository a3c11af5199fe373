#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace plinova
{
// One media_waveforms row as loaded.
struct MediaWaveformRow
{
    juce::String assetId;
    juce::String fingerprint;
    int32_t formatVersion = 0;
    WaveformResolution resolution = WaveformResolution::overview;
    int32_t binCount = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t durationMs = 0;
    juce::MemoryBlock payload;
};

// What the waveform provider needs of the media library: its stored rows and
// the asset's playable file. Called on the message thread only.
class WaveformStore
{
public:
    virtual ~WaveformStore() = default;

    // False when there is no such row (or no open library).
    virtual bool loadWaveform (const juce::String& assetId, WaveformResolution resolution, MediaWaveformRow& out) const = 0;
    // Writes the three rows of a back-fill in one transaction.
    virtual bool storeBackfilledWaveforms (const juce::String& assetId, const juce::String& fingerprint, int32_t sampleRate,
                                           int32_t durationMs, const juce::MemoryBlock& overview,
                                           const juce::MemoryBlock& seeker, const juce::MemoryBlock& detail) = 0;
    virtual bool deleteWaveforms (const juce::String& assetId) = 0;
    // The file playback would use for the asset; none when nothing resolves.
    virtual std::optional<juce::File> resolvePlayableFile (const juce::String& assetId) const = 0;
};
} // namespace plinova

#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_core/juce_core.h>

namespace plinova
{
class MediaLibrary;

// Waveform peaks of library media at three resolutions. Views poll get(): an
// invalid set means the peaks are not there yet. Stand-in until the analysis
// work builds it: knows its library and finds nothing.
class WaveformProvider
{
public:
    explicit WaveformProvider (MediaLibrary& library) : library_ (library) {}
    virtual ~WaveformProvider() = default;

    MediaLibrary& library() noexcept { return library_; }

    virtual WaveformPeakSet get (const juce::String& assetId, WaveformResolution resolution)
    {
        juce::ignoreUnused (assetId, resolution);
        return {};
    }

private:
    MediaLibrary& library_;
};
} // namespace plinova

/*
 * Packs waveform bins into one contiguous byte block, with a write cursor moving through it value
 * by value.
 */
#include "analysis/EncodeWaveformPayload.h"

namespace plinova
{
namespace
{
    void put (char*& out, float value)
    {
        // The scale is symmetric: -1 becomes -32767, stored as bytes 01 80, and -32768 is never
        // written.
        const auto scaled = (int16_t) juce::roundToInt (juce::jlimit (-1.0f, 1.0f, value) * 32767.0f);
        const auto bits = (uint16_t) scaled;
        *out++ = (char) (bits & 0xff);
        *out++ = (char) (bits >> 8);
    }
} // namespace

juce::MemoryBlock encodeWaveformPayload (WaveformResolution resolution, const std::vector<WaveformBin>& bins)
{
    const bool seeker = resolution == WaveformResolution::seeker;
    // Must equal two bytes per put call below, because the block is neither zeroed nor
    // bounds-checked.
    const size_t bytesPerBin = seeker ? 4 : 14;
    juce::MemoryBlock block (bins.size() * bytesPerBin, false);
    auto* out = static_cast<char*> (block.getData());
    for (const auto& bin : bins)
    {
        put (out, bin.min);
        put (out, bin.max);
        if (seeker)
            continue;
        put (out, bin.rms);
        put (out, bin.low);
        put (out, bin.lowMid);
        put (out, bin.highMid);
        put (out, bin.high);
    }
    return block;
}
} // namespace plinova

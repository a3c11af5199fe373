/*
 * Packs waveform bins into a headerless run of bytes and unpacks them again. Both directions walk
 * the block with a cursor and handle the values of a bin in the same order, so a change to one
 * loop needs the same change in the other, or stored blocks no longer read back.
 */
#include "analysis/WaveformPayload.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
namespace
{
    size_t bytesPerBin (WaveformResolution resolution) noexcept
    {
        // Two values or seven, at two bytes each.
        return resolution == WaveformResolution::seeker ? 4 : 14;
    }

    // Two bytes per value, low byte first.
    struct ByteCursor
    {
        uint8_t* start = nullptr;
        size_t position = 0;
        size_t size = 0;

        void put (float value) noexcept
        {
            // Clamping keeps the product within 16 bits: 0.5 gives 16383.5, which rounds to 16384
            // and is stored as the bytes 00 and 40 in hex.
            const float clamped = std::isfinite (value) ? std::clamp (value, -1.0f, 1.0f) : 0.0f;
            // nearbyint under the default rounding mode rounds ties to even.
            const auto bits = (uint16_t) (int16_t) std::nearbyint (clamped * 32767.0f);
            start[position++] = (uint8_t) (bits & 0xff);
            start[position++] = (uint8_t) (bits >> 8);
        }

        float get() noexcept
        {
            const auto bits = (int16_t) (uint16_t) (start[position] | (start[position + 1] << 8));
            position += 2;
            return (float) bits / 32767.0f;
        }
    };
} // namespace

juce::MemoryBlock encodeWaveformPayload (WaveformResolution resolution, const std::vector<WaveformBin>& bins)
{
    const bool seeker = resolution == WaveformResolution::seeker;
    // The block is left uninitialised, because the loop below fills every byte.
    juce::MemoryBlock block (bins.size() * bytesPerBin (resolution), false);
    ByteCursor out { static_cast<uint8_t*> (block.getData()), 0, block.getSize() };
    for (const auto& bin : bins)
    {
        out.put (bin.min);
        out.put (bin.max);
        if (seeker)
            continue;
        out.put (bin.rms);
        out.put (bin.low);
        out.put (bin.lowMid);
        out.put (bin.highMid);
        out.put (bin.high);
    }
    return block;
}

bool decodeWaveformPayload (WaveformResolution resolution, const void* data, size_t size, std::vector<WaveformBin>& bins)
{
    bins.clear();
    const size_t binSize = bytesPerBin (resolution);
    // The size cannot tell the resolutions apart: 28 bytes pass as seven seeker bins or as two
    // full ones, so the caller must name the resolution used for encoding.
    if (data == nullptr || size == 0 || size % binSize != 0)
        return false;
    const bool seeker = resolution == WaveformResolution::seeker;
    ByteCursor in { static_cast<uint8_t*> (const_cast<void*> (data)), 0, size };
    bins.resize (size / binSize);
    for (auto& bin : bins)
    {
        bin.min = in.get();
        bin.max = in.get();
        if (seeker)
            continue;
        bin.rms = in.get();
        bin.low = in.get();
        bin.lowMid = in.get();
        bin.highMid = in.get();
        bin.high = in.get();
    }
    return true;
}
} // namespace plinova

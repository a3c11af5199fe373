#pragma once

// A stereo 16-bit source of pink noise for the tests that read audio files
// from inside: broadband, so that any sample out of place shows, and noisy
// enough that the AAC encoder substitutes noise for some of its bands. Made
// from a fixed seed, so every run reads the same files.

#include "common/AudioFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace plinova::test
{
// `frames` frames of `channels` channels of pink noise, interleaved.
inline std::vector<int16_t> pinkNoise (int channels, int64_t frames, int64_t seed)
{
    std::vector<int16_t> samples ((size_t) (frames * channels));
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Paul Kellet's filter of white noise.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int64_t i = 0; i < frames; ++i)
        {
            const double white = 2.0 * random.nextDouble() - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            const double pink = (b0 + b1 + b2 + white * 0.1848) * 0.12;
            samples[(size_t) (i * channels + ch)] = (int16_t) std::lround (std::clamp (pink, -1.0, 1.0) * 32767.0);
        }
    }
    return samples;
}

// Writes interleaved 16-bit samples as a 16-bit WAV file with JUCE's writer.
inline bool writePcm16Wav (const juce::File& file, const std::vector<int16_t>& samples, int channels, double rate)
{
    const auto writer = newWavWriter (file, rate, channels, 16);
    if (writer == nullptr)
        return false;

    // The writer takes whole 32-bit samples, the sample's bits at the top.
    const int64_t frames = (int64_t) samples.size() / channels;
    constexpr int chunk = 65536;
    std::vector<std::vector<int>> planes ((size_t) channels, std::vector<int> (chunk));
    std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
    for (int64_t done = 0; done < frames; done += chunk)
    {
        const int n = (int) std::min<int64_t> (chunk, frames - done);
        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < n; ++i)
                planes[(size_t) ch][(size_t) i] = (int) samples[(size_t) ((done + i) * channels + ch)] * 65536;
            pointers[(size_t) ch] = planes[(size_t) ch].data();
        }
        if (! writer->write (pointers.data(), n))
            return false;
    }
    return true;
}
} // namespace plinova::test

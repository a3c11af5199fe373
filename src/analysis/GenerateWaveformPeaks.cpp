/*
 * Feeds audio block by block into a peak accumulator and returns its finished peak sets. The
 * reader overload checks the format, wraps the reader in a callback and hands over to the callback
 * overload, which owns the loop and the buffer.
 */
#include "analysis/GenerateWaveformPeaks.h"

#include "analysis/WaveformPeakAccumulator.h"

#include <cmath>

namespace plinova
{
namespace
{
    constexpr int kBlockFrames = 65536;
}

WaveformPeaksResult generateWaveformPeaks (const WaveformBlockReader& readBlock, int64_t totalFrames, int sampleRate,
                                           int channels)
{
    if (! readBlock || totalFrames <= 0 || sampleRate <= 0 || channels <= 0)
        return {};
    WaveformPeakAccumulator accumulator;
    if (! accumulator.prepare ((double) sampleRate, channels, totalFrames))
        return {};

    juce::AudioBuffer<float> buffer (channels, kBlockFrames);
    int64_t p = 0;
    while (p < totalFrames)
    {
        // The buffer is reused, so clearing keeps samples of the previous block out of anything
        // the callback leaves unwritten.
        buffer.clear();
        const int got = readBlock (p, buffer);
        if (got < 1)
        {
            if (p == 0)
                return {};
            break;
        }
        // The callback's count is not taken at face value: it is held to the buffer size and to
        // the frames still expected.
        const int m = (int) std::min<int64_t> ({ totalFrames - p, (int64_t) kBlockFrames, (int64_t) got });
        accumulator.addBlock (buffer, m, p);
        p += m;
    }
    return accumulator.finish();
}

WaveformPeaksResult generateWaveformPeaks (juce::AudioFormatReader& reader, int64_t totalFrames)
{
    const int64_t length = reader.lengthInSamples;
    if (totalFrames <= 0)
        totalFrames = length;
    const double rate = reader.sampleRate;
    const int channels = (int) reader.numChannels;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0 || channels < 1 || channels > 64)
        return {};
    const auto readBlock = [&reader, length] (int64_t start, juce::AudioBuffer<float>& buffer) -> int
    {
        // A start at or past the reader's end yields 0, which ends the loop even when totalFrames
        // is larger than the file.
        const int n = (int) std::min<int64_t> (buffer.getNumSamples(), length - start);
        if (n < 1)
            return 0;
        return reader.read (&buffer, 0, n, start, true, true) ? n : 0;
    };
    return generateWaveformPeaks (readBlock, totalFrames, (int) rate, std::min (channels, 2));
}
} // namespace plinova

#include "analysis/AnalyseImportedAudio.h"

#include "analysis/SilenceDetector.h"
#include "engine/LoudnessMeter.h"

#include <cmath>
#include <new>

namespace plinova
{
namespace
{
    constexpr int blockFrames = 65536;

    // Running sums of one bin while the pass fills it.
    struct BinAccumulator
    {
        float min = 0.0f, max = 0.0f;
        double sum = 0.0, low = 0.0, lowMid = 0.0, highMid = 0.0, high = 0.0;
        int64_t count = 0;

        void add (float x, float b0, float b1, float b2, float b3)
        {
            if (count == 0)
                min = max = x;
            min = std::min (min, x);
            max = std::max (max, x);
            sum += (double) x * x;
            low += (double) b0 * b0;
            lowMid += (double) b1 * b1;
            highMid += (double) b2 * b2;
            high += (double) b3 * b3;
            ++count;
        }

        WaveformBin finish() const
        {
            WaveformBin bin;
            if (count == 0)
                return bin;
            const auto n = (double) count;
            bin.min = min;
            bin.max = max;
            bin.rms = (float) std::sqrt (sum / n);
            bin.low = (float) std::sqrt (low / n);
            bin.lowMid = (float) std::sqrt (lowMid / n);
            bin.highMid = (float) std::sqrt (highMid / n);
            bin.high = (float) std::sqrt (high / n);
            return bin;
        }
    };

    // Bins of one resolution over the whole pass.
    struct BinSet
    {
        int64_t frames = 0;
        std::vector<BinAccumulator> bins;

        BinSet (int64_t totalFrames, int64_t binCount)
            : frames (totalFrames), bins ((size_t) juce::jlimit<int64_t> (1, juce::jmax<int64_t> (1, totalFrames), binCount))
        {
        }

        void add (int64_t frame, float x, float b0, float b1, float b2, float b3)
        {
            const auto index = (size_t) ((frame * (int64_t) bins.size()) / frames);
            bins[juce::jmin (index, bins.size() - 1)].add (x, b0, b1, b2, b3);
        }

        std::vector<WaveformBin> finish() const
        {
            std::vector<WaveformBin> out;
            out.reserve (bins.size());
            for (const auto& b : bins)
                out.push_back (b.finish());
            return out;
        }
    };

    // One-pole low-pass coefficient for a corner frequency.
    float onePole (double cornerHz, double rate)
    {
        return (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * cornerHz / rate));
    }
} // namespace

ImportAudioAnalysis analyseImportedAudio (juce::AudioFormatReader& reader, int64_t frames, const CancelToken& token)
{
    ImportAudioAnalysis result;
    const double rate = reader.sampleRate;
    const int channels = (int) reader.numChannels;
    if (frames < 1 || channels < 1 || ! (rate > 0.0) || frames > (int64_t) std::numeric_limits<int>::max())
        return result;

    try
    {
        juce::AudioBuffer<float> audio (channels, (int) frames);
        const auto detailBins = juce::jmin<int64_t> (kDetailMaxBins, juce::jmax<int64_t> (1, (int64_t) std::ceil ((double) frames / rate * kDetailBinsPerSecond)));
        BinSet overview (frames, kOverviewBins), seeker (frames, kSeekerBins), detail (frames, detailBins);

        const float a1 = onePole (250.0, rate), a2 = onePole (2000.0, rate), a3 = onePole (6000.0, rate);
        float lp1 = 0.0f, lp2 = 0.0f, lp3 = 0.0f;
        const float mixGain = 1.0f / (float) channels;
        float samplePeak = 0.0f;

        for (int64_t start = 0; start < frames; start += blockFrames)
        {
            if (token.isCanceled())
                return {};
            const int count = (int) juce::jmin<int64_t> (blockFrames, frames - start);
            if (! reader.read (&audio, (int) start, count, start, true, true))
                return {};

            for (int i = 0; i < count; ++i)
            {
                const int frame = (int) start + i;
                float mono = 0.0f;
                for (int ch = 0; ch < channels; ++ch)
                {
                    const float s = audio.getSample (ch, frame);
                    samplePeak = std::max (samplePeak, std::abs (s));
                    mono += s;
                }
                mono *= mixGain;
                lp1 += a1 * (mono - lp1);
                lp2 += a2 * (mono - lp2);
                lp3 += a3 * (mono - lp3);
                const float b0 = lp1, b1 = lp2 - lp1, b2 = lp3 - lp2, b3 = mono - lp3;
                overview.add (frame, mono, b0, b1, b2, b3);
                seeker.add (frame, mono, b0, b1, b2, b3);
                detail.add (frame, mono, b0, b1, b2, b3);
            }
        }
        if (token.isCanceled())
            return {};

        const auto lufs = LoudnessMeter::integratedLoudness (audio, rate, -200.0f);
        result.lufs = (float) lufs;
        result.success = std::isfinite (lufs) && lufs > -199.0;
        const auto peak = LoudnessMeter::truePeak (audio, samplePeak);
        result.truePeakDb = peak > 0.0 ? (float) juce::Decibels::gainToDecibels (peak, -200.0) : -200.0f;

        const auto trims = SilenceDetector::detect (audio, (int) frames, rate);
        result.autoTrimValid = trims.valid;
        result.autoTrimStartMs = trims.startMs;
        result.autoTrimEndMs = trims.endMs;

        result.overview = overview.finish();
        result.seeker = seeker.finish();
        result.detail = detail.finish();
        if (! result.success)
            result.lufs = -200.0f;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    return result;
}
} // namespace plinova

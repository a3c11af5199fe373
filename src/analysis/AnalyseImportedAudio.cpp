/*
 * Runs one decoding pass over an audio reader and turns it into waveform peaks, an automatic trim
 * proposal and a loudness reading. Rate, channel count and length are checked first; then each
 * decoded block goes to the consumers before the next is read, with positions rising without gaps.
 * A decode error ends the pass early, and the frames read so far are used if there are enough of
 * them. A step that fails leaves its reason in the result.
 */
#include "analysis/AnalyseImportedAudio.h"

#include "analysis/WaveformPeakAccumulator.h"
#include "engine/LoudnessMeter.h"

#include <cmath>
#include <optional>

namespace plinova
{
namespace
{
    juce::String rateText (double rate)
    {
        // The range is tested before the cast, because converting NaN or a huge double to an
        // integer is undefined. 44100.0 prints as 44100 Hz.
        const bool whole = std::isfinite (rate) && std::abs (rate) < 1.0e15 && rate == std::floor (rate);
        return (whole ? juce::String ((juce::int64) rate) : juce::String (rate)) + " Hz";
    }
} // namespace

ImportAudioAnalysis analyseImportedAudio (juce::AudioFormatReader& reader, int64_t totalFrames,
                                          const std::function<bool()>& cancelProbe)
{
    ImportAudioAnalysis result;
    const double rate = reader.sampleRate;
    const int channels = (int) reader.numChannels;
    if (! std::isfinite (rate) || rate <= 0.0 || rate > 768000.0)
    {
        result.failure = "unsupported sample rate " + rateText (rate);
        return result;
    }
    if (channels < 1 || channels > 64)
    {
        result.failure = "unsupported channel count " + juce::String (channels);
        return result;
    }
    if (totalFrames <= 0)
    {
        result.failure = "no audio frames";
        return result;
    }

    const int blockFrames = analysisBlockFrames (channels);
    juce::AudioBuffer<float> block (channels, blockFrames);

    WaveformPeakAccumulator accumulator;
    if (! accumulator.prepare (rate, std::min (channels, 2), totalFrames))
    {
        result.failure = rate < 8000.0 ? "sample rate " + rateText (rate) + " is below 8000 Hz"
                                       : "length of " + juce::String (totalFrames) + " frames cannot be analysed";
        return result;
    }

    std::optional<AutoTrimSilenceDetector> detector;
    // The limit counts samples over all channels, so a stereo file gets the detector up to
    // 16,777,216 frames. Longer files are analysed without a trim proposal.
    if ((int64_t) channels * totalFrames <= kAutoTrimMaxSamples)
    {
        detector.emplace();
        detector->prepare (rate, AutoTrimSettings {});
    }

    LoudnessMeter meter (channels, rate);

    const auto feed = [&] (int frames, int64_t start)
    {
        accumulator.addBlock (block, frames, start);
        if (detector)
            detector->feed (block, frames);
        meter.process (block, frames);
    };
    const auto decodeError = [&] (int64_t at)
    {
        return "decode error at frame " + juce::String (at) + " of " + juce::String (totalFrames);
    };

    int64_t p = 0;
    for (;;)
    {
        if (cancelProbe && cancelProbe())
        {
            // A fresh result, so that no partly filled field reaches the caller.
            ImportAudioAnalysis cancelled;
            cancelled.failure = "cancelled";
            return cancelled;
        }

        const int n = (int) std::min<int64_t> (blockFrames, totalFrames - p);
        block.clear();
        if (reader.read (&block, 0, n, p, true, true))
        {
            feed (n, p);
            p += n;
            if (p >= totalFrames)
            {
                result.framesAnalysed = p;
                break;
            }
            continue;
        }

        // Salvage the longest readable prefix of the failed block, then stop.
        if (const int lo = readLongestPrefix (reader, block, p, n); lo > 0)
        {
            feed (lo, p);
            p += lo;
        }
        result.framesAnalysed = p;
        if (p == 0)
        {
            result.failure = decodeError (0);
            return result;
        }
        break;
    }

    // Both limits must hold: of 20000 frames, 4000 read leave 16000 missing, which is within the
    // first limit, but 4 * 4000 is below 20000, so the file is refused; 5000 read would pass.
    if (totalFrames - p > kImportAnalysisShortfallFrames || 4 * p < totalFrames)
    {
        result.failure = decodeError (p);
        return result;
    }

    result.peaks = accumulator.finish();
    if (! result.peaks.ok)
    {
        result.failure = "waveform peaks could not be made";
        return result;
    }

    if (detector)
    {
        // Frames lost at the end count as trailing silence, since the full length is passed.
        // autoTrimOk says that the detector ran, not that it found sound.
        result.autoTrim = detector->finish (totalFrames);
        result.autoTrimOk = true;
    }

    // Peaks and trim stay in the result even when loudness fails and ok is false.
    result.loudnessOk = meter.finish (result.lufs, result.truePeakDb);
    result.ok = result.loudnessOk;
    if (! result.ok)
        result.failure = "loudness could not be measured";
    return result;
}
} // namespace plinova

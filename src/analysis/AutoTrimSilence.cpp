/*
 * Finds the silence at the start and end of audio and proposes trim points in milliseconds. One
 * streaming detector does the judging: prepare must come first, then the blocks in order, then
 * finish with the full length. The code around it feeds the detector from a buffer, a reader or a
 * file, decoding in bounded blocks, salvaging what it can of a block that fails and answering
 * input beyond its limits with a default result. For files, the format decides which frame count
 * is taken as the length.
 */
#include "analysis/AutoTrimSilence.h"

#include "analysis/WavFileChecks.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "platform/OpenedFileInputStream.h"

#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
bool rateAccepted (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate <= kAutoTrimMaxSampleRate;
}

// The negated test also sends NaN to the maximum, so the cast below gets a value that fits.
int32_t clampMs (double ms) noexcept
{
    if (! (ms < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return (int32_t) ms;
}
} // namespace

float dbToGain (float dB) noexcept
{
    return std::pow (10.0f, dB / 20.0f);
}

// Rounds down, where framesToMsCeil rounds up: 100 frames at 44100 Hz are 2.27 ms, giving 2 and 3.
int32_t framesToMsFloor (int64_t frames, double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0 || frames <= 0)
        return 0;
    return clampMs (std::floor ((double) frames * 1000.0 / rate));
}

int32_t framesToMsCeil (int64_t frames, double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0 || frames <= 0)
        return 0;
    return clampMs (std::ceil ((double) frames * 1000.0 / rate));
}

void AutoTrimSilenceDetector::prepare (double sampleRate, const AutoTrimSettings& settings)
{
    // A refused rate is stored as 0, which makes feed ignore its input and finish return a default
    // result.
    sampleRate_ = rateAccepted (sampleRate) ? sampleRate : 0.0;
    settings_ = settings;
    threshold_ = dbToGain (settings.thresholdDb);
    // At least one frame, since a window of zero would keep feed from advancing. 10 ms at 44100 Hz
    // are 441 frames.
    windowFrames_ = std::max<int64_t> (std::llround (std::max (settings.windowMs, 1) * sampleRate_ / 1000.0), 1);
    framesFed_ = 0;
    windowStart_ = 0;
    windowPeak_ = 0.0f;
    firstLoudFrame_ = -1;
    lastLoudEnd_ = -1;
}

// Blocks may differ in size, because an open window and its peak carry over to the next call. With
// 441-frame windows, a first block of 1000 frames closes windows at 441 and 882 and leaves 118
// frames open; the next call closes that window after 323 more.
void AutoTrimSilenceDetector::feed (const juce::AudioBuffer<float>& block, int frames)
{
    const int channels = block.getNumChannels();
    const int count = std::min (frames, block.getNumSamples());
    if (sampleRate_ <= 0.0 || channels < 1 || count < 1)
        return;

    int pos = 0;
    while (pos < count)
    {
        // framesFed_ still excludes this block, so the difference is the window's end counted from
        // the block's first frame.
        const auto windowEndInBlock = windowStart_ + windowFrames_ - framesFed_;
        const int end = (int) std::min<int64_t> (windowEndInBlock, count);
        for (int ch = 0; ch < channels; ++ch)
        {
            // The largest |sample| is the larger of -min and max.
            const float* x = block.getReadPointer (ch, pos);
            const auto range = juce::FloatVectorOperations::findMinAndMax (x, end - pos);
            if (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()))
            {
                // The channels share one peak: a window is loud as soon as one channel is.
                windowPeak_ = std::max ({ windowPeak_, -range.getStart(), range.getEnd() });
            }
            else
            {
                // A non-finite sample counts as silence.
                for (int i = 0; i < end - pos; ++i)
                    if (std::isfinite (x[i]))
                        windowPeak_ = std::max (windowPeak_, std::abs (x[i]));
            }
        }
        if (end == windowEndInBlock)
        {
            if (windowPeak_ >= threshold_)
            {
                if (firstLoudFrame_ < 0)
                    firstLoudFrame_ = windowStart_;
                lastLoudEnd_ = windowStart_ + windowFrames_;
            }
            windowStart_ += windowFrames_;
            windowPeak_ = 0.0f;
        }
        pos = end;
    }
    framesFed_ += count;
}

AutoTrimSilenceResult AutoTrimSilenceDetector::finish (int64_t totalFrames) const
{
    AutoTrimSilenceResult result;
    if (sampleRate_ <= 0.0 || totalFrames <= 0)
        return result;

    auto first = firstLoudFrame_;
    auto last = lastLoudEnd_;
    // Judges the unfinished last window too, but in local copies, so the detector's own state
    // stays as it was.
    if (windowStart_ < framesFed_ && windowPeak_ >= threshold_)
    {
        if (first < 0)
            first = windowStart_;
        last = std::min (windowStart_ + windowFrames_, totalFrames);
    }

    result.durationMs = framesToMsCeil (totalFrames, sampleRate_);
    if (first < 0 || last <= first)
        return result;

    const auto pre = std::llround (std::max (settings_.preRollMs, 0) * sampleRate_ / 1000.0);
    const auto post = std::llround (std::max (settings_.postRollMs, 0) * sampleRate_ / 1000.0);
    const auto startFrame = std::max<int64_t> (first - pre, 0);
    const auto endFrame = std::min<int64_t> (last + post, totalFrames);

    // Start rounds down and end rounds up, so rounding does not cut into the sound. At 48000 Hz
    // with 480000 frames, a start frame of 45600 gives 950 ms, an end frame of 436800 gives 9100
    // ms, and the tail is 900 ms.
    const int32_t startMs = startFrame == 0 ? 0 : framesToMsFloor (startFrame, sampleRate_);
    const int32_t endMs = framesToMsCeil (endFrame, sampleRate_);
    const int32_t tail = result.durationMs - endMs;

    result.found = true;
    result.leadingSilenceMs = std::max (startMs, 0);
    result.trailingSilenceMs = std::max (tail, 0);
    // With those numbers, a minTrimMs of 200 yields a trim from 950 to 9100; one of 1000 yields 0
    // and -1, where -1 leaves the end untrimmed.
    result.trimStartMs = startMs >= settings_.minTrimMs ? startMs : 0;

    const int32_t candidate = tail >= settings_.minTrimMs ? endMs : result.durationMs;
    if (candidate >= result.durationMs)
        result.trimEndMs = -1;
    else
        result.trimEndMs = std::max (std::max (candidate, 0), result.trimStartMs);
    return result;
}

AutoTrimSilenceResult detectSilenceTrimInAudioBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                      const AutoTrimSettings& settings)
{
    const int64_t channels = buffer.getNumChannels();
    const int64_t frames = buffer.getNumSamples();
    if (channels <= 0 || frames <= 0 || ! rateAccepted (sampleRate) || channels * frames > kAutoTrimMaxSamples)
        return {};

    AutoTrimSilenceDetector detector;
    detector.prepare (sampleRate, settings);
    detector.feed (buffer, (int) frames);
    return detector.finish (frames);
}

AutoTrimSilenceResult detectSilenceTrimInBuffer (const SampleBuffer& buffer, const AutoTrimSettings& settings)
{
    return detectSilenceTrimInAudioBuffer (buffer.audio, buffer.sampleRate, settings);
}

int analysisBlockFrames (int channels)
{
    channels = std::max (channels, 1);
    const int64_t table = 16 * (channels / 2 + 1);
    // With 64 channels table is 528 and fit is 65516, already a multiple of 4, so that is the
    // block size; with 2 channels fit is 2096595 and the cap of 65536 applies.
    const int64_t fit = (16777216 - 4424 - table) / (4 * (int64_t) channels);
    return (int) std::min<int64_t> (65536, fit / 4 * 4);
}

// Bisects between lo, which is readable or 0, and hi, which failed; the caller must have seen a
// read of count frames fail. With count 8 and 5 readable frames, it tries 4, 6 and 5 and ends at
// 5.
int readLongestPrefix (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, int64_t readerStart, int count)
{
    int lo = 0, hi = count;
    while (hi - lo > 1)
    {
        const int mid = lo + (hi - lo) / 2;
        block.clear();
        if (reader.read (&block, 0, mid, readerStart, true, true))
            lo = mid;
        else
            hi = mid;
    }
    // The last probe may have failed or left other data in the block, so the chosen prefix is read
    // again.
    block.clear();
    return lo > 0 && readWithPreRoll (reader, block, 0, readerStart, lo) ? lo : 0;
}

bool readWithPreRoll (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, int destStart,
                      int64_t readerStart, int count)
{
    if (count <= 0 || readerStart < 0)
        return false;
    if (readerStart == 0)
        return reader.read (&block, destStart, count, 0, true, true);

    // Reads up to 8192 earlier frames and throws them away, so a decoder that depends on preceding
    // data has run in before the wanted part. For start 65536 and count 100, 8292 frames are read
    // from 57344.
    const int pre = (int) std::min<int64_t> (readerStart, 8192);
    juce::AudioBuffer<float> temp (std::max ((int) reader.numChannels, 1), count + pre);
    temp.clear();
    if (! reader.read (&temp, 0, count + pre, readerStart - pre, true, true))
        return false;
    const int shared = std::min (temp.getNumChannels(), block.getNumChannels());
    for (int ch = 0; ch < shared; ++ch)
        block.copyFrom (ch, destStart, temp, ch, pre, count);
    return true;
}

AutoTrimSilenceResult decodeAndDetectSilenceTrim (juce::AudioFormatReader& reader, int64_t totalFrames,
                                                  const AutoTrimSettings& settings, bool requireIntLength,
                                                  int64_t toleranceFrames)
{
    const int64_t channels = (int64_t) reader.numChannels;
    if (totalFrames <= 0 || ! rateAccepted (reader.sampleRate) || channels < 1 || channels > 64
        || (requireIntLength && totalFrames > std::numeric_limits<int32_t>::max())
        || channels * totalFrames > kAutoTrimMaxSamples)
        return {};

    const int blockFrames = analysisBlockFrames ((int) channels);
    juce::AudioBuffer<float> block ((int) channels, blockFrames);

    AutoTrimSilenceDetector detector;
    detector.prepare (reader.sampleRate, settings);

    int64_t h = 0;
    while (h < totalFrames)
    {
        const int n = (int) std::min<int64_t> (totalFrames - h, blockFrames);
        block.clear();
        if (reader.read (&block, 0, n, h, true, true))
        {
            detector.feed (block, n);
            h += n;
            continue;
        }

        // Keep the longest readable prefix of the failed block, then stop.
        const int lo = readLongestPrefix (reader, block, h, n);
        if (lo > 0)
        {
            detector.feed (block, lo);
            h += lo;
        }
        if (h == 0)
            return {};
        break;
    }

    // The missing part must be within the tolerance, and at least a quarter, rounded up, must have
    // been read: 3 of 10 frames. A tolerance of 0 demands all frames.
    if (totalFrames - h > toleranceFrames || h < (totalFrames + 3) / 4)
        return {};
    return detector.finish (totalFrames);
}

AutoTrimSilenceResult analyseReaderAutoTrim (juce::AudioFormatReader& reader, const AutoTrimSettings& settings)
{
    return decodeAndDetectSilenceTrim (reader, reader.lengthInSamples, settings, true, kAutoTrimToleranceFrames);
}

AutoTrimSilenceResult analyseFileAutoTrim (juce::AudioFormatManager& formatManager, const juce::File& file,
                                           const AutoTrimSettings& settings)
{
    // One open: the checks and the decode read the same file.
    const auto opened = OpenedRegularFile::open (file);
    if (! opened.isOpen())
        return {};
    const auto ext = file.getFileExtension().toLowerCase();
    const bool wav = ext == ".wav" || ext == ".bwf";
    const bool mp3 = ext == ".mp3";
    const auto size = opened.size();
    if (size < 1 || size > kAutoTrimMaxFileBytes)
        return {};
    if (wav)
    {
        OpenedFileInputStream header (opened.duplicate());
        if (! header.openedOk() || wavHeaderProblem (header).isNotEmpty())
            return {};
    }

    auto reader = createReaderForAudioFile (formatManager, file, opened);
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 64 || ! rateAccepted (reader->sampleRate))
        return {};

    if (mp3)
    {
        const auto probe = probeMp3Length (file, *reader);
        // An MP3 takes its length from the probe, not from the reader, provided that the two agree
        // on the sample rate; the tolerance of 0 then accepts no shortfall.
        if (probe.frameCount < 1 || (double) probe.sampleRate != std::floor (reader->sampleRate))
            return {};
        return decodeAndDetectSilenceTrim (*reader, probe.totalSamples, settings, false, 0);
    }
    if (wav)
    {
        int64_t frames = 0;
        // A count below the reader's own length contradicts it, and the file is refused.
        if (! countWavDataFrames (file, *reader, frames) || frames < reader->lengthInSamples)
            return {};
        return decodeAndDetectSilenceTrim (*reader, frames, settings, false, kAutoTrimToleranceFrames);
    }
    return decodeAndDetectSilenceTrim (*reader, reader->lengthInSamples, settings, true, kAutoTrimToleranceFrames);
}
} // namespace plinova

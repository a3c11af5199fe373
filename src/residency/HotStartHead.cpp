#include "residency/HotStartHead.h"

#include "engine/FlacWalkCache.h"
#include "engine/FlacFileFrames.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacReader.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/RegularFile.h"
#include "residency/CueDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
// The most a head decoded on the message thread may decode of a FLAC file
// (FlacFrameDecoder::work): a few minutes of stereo audio in blocks of
// 4,096, half a minute in blocks of 16, a tenth of a second or so. A press
// within its reach (below) decodes far less; this holds a stream that is
// not what its places say.
constexpr int64_t kPressReadWork = (int64_t) 1 << 28;

// How far before its start a press decodes a FLAC file from: the last place
// of the file known before it. What a read anywhere in a walked file decodes
// at most (ProgramFlacReader): a press further from every place known costs
// the message thread no more than one at the file's start.
constexpr int64_t kPressReadReach = 2 * kFlacPlaceSpacing;

// The last place known before `frame` of the FLAC file the reader reads: of
// the walk kept or the one under way (its first frame when none is known).
int64_t flacPlaceKnownBefore (const juce::AudioFormatReader& reader, int64_t frame)
{
    const auto* opened = openedFileOfReader (reader);
    const auto walk = opened != nullptr ? flacWalkSoFar (*opened) : nullptr;
    if (walk == nullptr)
        return 0;
    const auto after = std::upper_bound (walk->places.begin(), walk->places.end(), frame,
                                         [] (int64_t f, const FlacFramePlace& p) { return f < p.sample; });
    return after == walk->places.begin() ? 0 : (after - 1)->sample;
}
} // namespace

HeadWindow computeHeadWindow (double rate, int frames, int trimStartMs, int trimEndMs, int maxHeadFrames)
{
    if (rate <= 0.0)
        rate = 48000.0;

    const int64_t start = trimStartMs > 0 ? (int64_t) std::llround (trimStartMs / 1000.0 * rate) : 0;
    const int64_t end = trimEndMs < 0 ? (int64_t) frames : (int64_t) std::llround (trimEndMs / 1000.0 * rate);

    if (start < 0 || start >= (int64_t) frames)
        return {};

    const int64_t length = std::min ({ (int64_t) frames - start, end - start, (int64_t) maxHeadFrames });
    if (length <= 0)
        return {};

    return { true, start, length };
}

std::unique_ptr<SampleBuffer> synthesizeHeadFromFull (const SampleBuffer& full,
                                                      int trimStartMs,
                                                      int trimEndMs,
                                                      int maxHeadFrames)
{
    const auto window = computeHeadWindow (full.sampleRate, full.audio.getNumSamples(), trimStartMs, trimEndMs, maxHeadFrames);
    if (! window.valid || full.audio.getNumChannels() <= 0)
        return nullptr;

    const int channels = full.audio.getNumChannels() < 2 ? 1 : 2;
    const int length = (int) window.length;
    const double rate = full.sampleRate > 0.0 ? full.sampleRate : 48000.0;

    auto head = std::make_unique<SampleBuffer>();
    head->audio.setSize (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        head->audio.copyFrom (ch, 0, full.audio, ch, (int) window.start, length);

    head->isHead = true;
    head->sampleRate = full.sampleRate;
    head->sourceFile = full.sourceFile;
    head->headFrames = length;
    head->lengthSeconds = length / rate;
    head->sourceLengthSeconds = full.sourceLengthSeconds > 0.0 ? full.sourceLengthSeconds : full.lengthSeconds;
    head->headStartFrame = window.start;
    head->headIsWholeCue = window.length
                           == computeHeadWindow (full.sampleRate, full.audio.getNumSamples(), trimStartMs, trimEndMs,
                                                 std::numeric_limits<int>::max())
                                  .length;
    return head;
}

std::unique_ptr<SampleBuffer> decodeHeadBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                int maxHeadFrames,
                                                int trimStartMs,
                                                int trimEndMs,
                                                double thresholdSeconds,
                                                bool* skippedBelowThreshold,
                                                HeadLengthWalk walk,
                                                bool* beyondPressRead)
{
    // Nothing is opened for a head that cannot be read anyway; a file that
    // is not a regular one stays unopened (and gives no head).
    const auto opened = isRegularFile (file) && maxHeadFrames >= 1 && targetRate > 0.0 ? OpenedRegularFile::open (file)
                                                                                         : OpenedRegularFile();
    return decodeHeadBuffer (formats, file, opened, targetRate, maxHeadFrames, trimStartMs, trimEndMs, thresholdSeconds,
                             skippedBelowThreshold, walk, beyondPressRead);
}

std::unique_ptr<SampleBuffer> decodeHeadBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                const OpenedRegularFile& opened,
                                                double targetRate,
                                                int maxHeadFrames,
                                                int trimStartMs,
                                                int trimEndMs,
                                                double thresholdSeconds,
                                                bool* skippedBelowThreshold,
                                                HeadLengthWalk walk,
                                                bool* beyondPressRead)
{
    if (skippedBelowThreshold != nullptr)
        *skippedBelowThreshold = false;
    if (beyondPressRead != nullptr)
        *beyondPressRead = false;

    if (! opened.isOpen() || maxHeadFrames < 1 || targetRate <= 0.0)
        return nullptr;

    const auto name = file.getFileName();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::Logger::writeToLog ("[hotstart] head decode start path=" + name + " maxHeadFrames=" + juce::String (maxHeadFrames));

    // A FLAC file (but one of a few frames) or a broken Ogg file is not
    // walked to bound its length: the head reads its first seconds all the
    // same, and the stream of the rest, on its own thread, ends where the
    // file does.
    bool lengthUnsure = false;
    auto reader = createReaderForAudioFile (formats, file, opened, nullptr,
                                            walk != HeadLengthWalk::wholeFile ? ReaderLengthCheck::headerAndEnd
                                                                              : ReaderLengthCheck::walkWhenInDoubt,
                                            &lengthUnsure);
    if (reader == nullptr)
    {
        // An MP3 file whose first frame lies past where the message thread
        // looks for it may be fine: a press's read looks further on a thread
        // of its own.
        if (walk == HeadLengthWalk::forPress && file.hasFileExtension ("mp3"))
            if (auto descriptor = opened.duplicate(); descriptor.isOpen())
                if (OpenedFileInputStream stream (std::move (descriptor)); mp3FirstFrameLiesPastThisThreadsSearch (stream))
                {
                    if (beyondPressRead != nullptr)
                        *beyondPressRead = true;
                    juce::Logger::writeToLog ("[hotstart] head decode failed reason=first-frame-past-the-search path=" + name);
                    return nullptr;
                }
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=no-reader path=" + name);
        return nullptr;
    }

    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : targetRate;
    const double ratio = sourceRate / targetRate;
    int64_t total = 0;
    bool totalKnown = true;
    auto* flac = dynamic_cast<ProgramFlacReader*> (reader.get());
    if (flac != nullptr && walk == HeadLengthWalk::forPress)
        flac->limitWork (kPressReadWork);
    if (walk != HeadLengthWalk::wholeFile)
    {
        // The frames this decode looks at: the trim start, the head, a frame
        // to spare, and the threshold's length.
        const double reachSeconds = std::max (std::max (trimStartMs, 0) / 1000.0 + std::ceil (maxHeadFrames * ratio + 2.0) / sourceRate,
                                              thresholdSeconds);
        const auto length = exactLengthWithin (file, *reader, (int64_t) std::ceil (reachSeconds * sourceRate) + 1);
        const bool goesOn = length.status == ExactLength::atLeast;
        const bool counted = length.counted();
        // A file that goes on past the reach is taken to end just after it:
        // the trims and the head come out the same as with its real length.
        total = counted || goesOn ? length.length : reader->lengthInSamples;
        // An MP3 file's frames counted to their end are its length, whatever
        // the reader guessed.
        totalKnown = (counted && isProgramMp3Reader (*reader)) || (! goesOn && ! lengthUnsure);
        // A FLAC file not walked: its frames read as far as the threshold say
        // whether the cue is shorter (a reader whose frames end before a
        // read lowers its length there); a reader that plays less than the
        // threshold at most is shorter.
        if (flac != nullptr && ! totalKnown && thresholdSeconds > 0.0)
        {
            const auto thresholdFrames = (int64_t) std::ceil (thresholdSeconds * sourceRate);
            if (thresholdFrames <= reader->lengthInSamples)
                readStereoMix (*reader, thresholdFrames - 1, 1);
            if (reader->lengthInSamples < thresholdFrames)
            {
                total = reader->lengthInSamples;
                totalKnown = true;
            }
        }
    }
    else
    {
        total = exactLengthInSamples (file, *reader);
    }
    if (total <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=zero-length path=" + name);
        return nullptr;
    }

    const double seconds = (double) total / sourceRate;
    if (thresholdSeconds > 0.0 && totalKnown && seconds < thresholdSeconds)
    {
        if (skippedBelowThreshold != nullptr)
            *skippedBelowThreshold = true;
        juce::Logger::writeToLog ("[hotstart] head decode skipped reason=below-threshold path=" + name + " seconds="
                                  + juce::String (seconds, 1) + " thresholdSeconds=" + juce::String (thresholdSeconds, 1));
        return nullptr;
    }

    int64_t trimStart = 0;
    if (trimStartMs > 0)
        trimStart = std::clamp ((int64_t) std::llround (trimStartMs / 1000.0 * sourceRate), (int64_t) 0, total - 1);

    int64_t available = total - trimStart;
    if (trimEndMs >= 0)
    {
        const int64_t trimEnd = std::clamp ((int64_t) std::llround (trimEndMs / 1000.0 * sourceRate), trimStart, total);
        available = std::min (available, trimEnd - trimStart);
    }

    if (available <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=trim-empty path=" + name);
        return nullptr;
    }

    // Further into a FLAC file than a press decodes to reach its start: it
    // is read once the walk of the file has come near it, and nothing is
    // decoded here.
    if (flac != nullptr && walk == HeadLengthWalk::forPress && trimStart - flacPlaceKnownBefore (*reader, trimStart) > kPressReadReach)
    {
        if (beyondPressRead != nullptr)
            *beyondPressRead = true;
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=not-walked-that-far path=" + name);
        return nullptr;
    }

    int64_t toRead = std::min (available, (int64_t) std::ceil (maxHeadFrames * ratio) + 1);
    const int64_t lengthBefore = reader->lengthInSamples;
    auto stereo = readStereoMix (*reader, trimStart, toRead);
    // A reader whose audio ended inside the read lowered its length there:
    // the cue ends there, whatever length it was opened with, and the head
    // holds what was decoded before it.
    if (reader->lengthInSamples < lengthBefore && reader->lengthInSamples < trimStart + toRead)
    {
        total = reader->lengthInSamples;
        totalKnown = true;
        toRead = available = std::max<int64_t> (0, total - trimStart);
    }

    if (flac != nullptr && flac->ranOutOfWork())
    {
        if (beyondPressRead != nullptr)
            *beyondPressRead = true;
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=not-walked-that-far path=" + name);
        return nullptr;
    }

    int frames = 0;
    int64_t framesOfRead = 0; // the frames the whole read gives at the target rate
    juce::AudioBuffer<float> audio;
    if (stereo.getNumSamples() > 0)
    {
        if (std::abs (sourceRate - targetRate) < 1.0)
        {
            framesOfRead = toRead;
            frames = (int) std::min ((int64_t) maxHeadFrames, toRead);
            audio.setSize (2, frames);
            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, 0, stereo, ch, 0, frames);
        }
        else
        {
            framesOfRead = std::max ((int64_t) std::floor ((double) toRead / ratio), (int64_t) 1);
            frames = (int) std::min (framesOfRead, (int64_t) maxHeadFrames);
            audio = resampleChannels (stereo, sourceRate, targetRate, frames);
            frames = audio.getNumSamples();
        }
    }

    if (frames <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=empty-output path=" + name);
        return nullptr;
    }

    auto head = std::make_unique<SampleBuffer>();
    head->audio = std::move (audio);
    head->isHead = true;
    head->sourceFile = file;
    head->sampleRate = targetRate;
    head->headFrames = frames;
    head->lengthSeconds = frames / targetRate;
    head->sourceLengthSeconds = totalKnown ? (double) total / sourceRate : 0.0;
    head->headStartFrame = (int64_t) std::llround ((double) trimStart / sourceRate * targetRate);
    // The read ran to the cue's end, and the head holds all it gave.
    head->headIsWholeCue = totalKnown && toRead == available && (int64_t) frames == framesOfRead;

    juce::Logger::writeToLog ("[hotstart] head decode ok path=" + name + " frames=" + juce::String (frames) + " ms="
                              + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 1));
    return head;
}
} // namespace plinova

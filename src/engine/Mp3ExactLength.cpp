#include "engine/Mp3ExactLength.h"

#include "engine/FiniteSampleReader.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/Mp3WalkCache.h"
#include "engine/PcmFileFrames.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramMp3Reader.h"
#include "platform/OpenedFileInputStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace plinova
{
namespace
{
// A walk that found nothing to play (the empty probe), with why when the
// program does not play the file.
Mp3Walk nothingPlayed (const juce::String& refusal = {})
{
    Mp3Walk walk;
    walk.playedSamples = 0;
    walk.refusal = refusal;
    return walk;
}

// Walks the file's frames (see probeMp3Length); with `stopAfter` of 0 or
// more, only until more samples than that are counted (see
// probeMp3LengthWithin). A file above kMp3ProbeMaxScanBytes gives the probe's
// headerOnly result; with `pastScanLimit` its frames are walked on all the
// same for playedSamples (the probe stays headerOnly), without it the walk
// stops at its first frame. A walk within a reach is never headerOnly.
Mp3Walk walkFramesOf (Mp3FrameWalk& walk, int64_t stopAfter, bool pastScanLimit)
{
    const int64_t fileSize = walk.fileSize();
    if (fileSize <= 0)
        return nothingPlayed();

    const bool huge = fileSize > kMp3ProbeMaxScanBytes && stopAfter < 0;
    Mp3ProbeResult result;
    Mp3ProbeResult headerOnly;
    std::vector<int64_t> places;
    bool cutShort = false;
    juce::String refusal;

    for (bool walking = true; walking;)
    {
        int64_t offset = 0;
        Mp3FrameHeader h;
        switch (walk.next (offset, h))
        {
            case Mp3FrameWalk::Step::none:
                return nothingPlayed();
            case Mp3FrameWalk::Step::freeFormat:
                return nothingPlayed ("its MP3 frames are free-format (their headers give no bit rate), which cannot be decoded");
            case Mp3FrameWalk::Step::otherRate: // one file, one rate
                refusal = "its MP3 frames change sample rate (from " + juce::String (result.sampleRate) + " Hz to "
                          + juce::String (h.sampleRate) + " Hz after " + juce::String ((double) result.totalSamples / result.sampleRate, 1)
                          + " s), which the program does not play";
                walking = false;
                break;
            case Mp3FrameWalk::Step::cutShort:
                cutShort = true;
                walking = false;
                break;
            case Mp3FrameWalk::Step::end:
                walking = false;
                break;
            case Mp3FrameWalk::Step::frame:
                if (result.totalSamples > std::numeric_limits<int64_t>::max() - h.samplesPerFrame)
                    return nothingPlayed();

                if (result.frameCount % kMp3PlaceEvery == 0)
                    places.push_back (offset);
                result.frameCount += 1;
                result.totalSamples += h.samplesPerFrame;
                result.sampleRate = h.sampleRate;

                if (huge && result.frameCount == 1)
                {
                    headerOnly = result;
                    headerOnly.complete = true;
                    headerOnly.headerOnly = true;
                    if (! pastScanLimit)
                        return { headerOnly, -1, 0, false, false, {}, {} };
                }

                if (stopAfter >= 0 && result.totalSamples > stopAfter && fileSize - walk.position() >= 4)
                {
                    result.goesOn = true;
                    return { result, -1, 0, false, false, {}, {} };
                }
                break;
        }
    }

    if (result.frameCount == 0)
        return nothingPlayed();

    // Frames that run one after another to the file's end (or to one tag
    // that ends it) are the whole file; frames found again after bytes that
    // are no frame play all the same, but the file is not whole.
    result.complete = ! cutShort && refusal.isEmpty() && ! walk.skippedBytes()
                      && (walk.position() >= fileSize || walk.restIsOneTrailingTag());
    result.cutShort = cutShort;
    Mp3Walk whole { result, result.totalSamples, result.sampleRate, result.cutShort, result.complete, refusal, std::move (places) };
    if (huge)
        whole.probe = headerOnly;
    else if (refusal.isNotEmpty())
        whole.probe = {};
    return whole;
}

Mp3Walk walkMp3Frames (juce::InputStream& fileStream, int64_t stopAfter = -1, bool pastScanLimit = false)
{
    Mp3FrameWalk walk (fileStream);
    auto found = walkFramesOf (walk, stopAfter, pastScanLimit);
    if (! walk.readFailed())
        return found;
    // A read of the file that failed: the frames go on past what was read,
    // as far as anyone knows. Such a walk tells no length and is not kept.
    Mp3Walk unknown;
    unknown.probe = found.probe;
    unknown.probe.complete = false;
    unknown.probe.cutShort = false;
    unknown.probe.goesOn = true;
    return unknown;
}

// How far probeMp3Walk may walk a file whose walk is not known.
enum class WalkReach
{
    probe,     // as probeMp3Length walks: a file too large to scan is not walked
    allFrames, // every frame the reader plays, however large the file
    knownOnly  // not at all: only a walk made before
};

// The walk of the whole file from the cache, else walked now up to
// `stopAfter` samples (-1: to its end); a whole walk is kept when the file did
// not change while it was walked. The file is `stream`, a stream of the open
// file (its identity is the cache's key). Null only for WalkReach::knownOnly
// when no walk is known.
std::shared_ptr<const Mp3Walk> walkOfStream (OpenedFileInputStream* stream, int64_t stopAfter, WalkReach reach)
{
    if (stream == nullptr || ! stream->openedOk())
        return std::make_shared<const Mp3Walk> (nothingPlayed());
    const auto identity = stream->file().identity();
    const auto known = Mp3WalkCache::instance().find (identity);
    // A walk of a file too large to scan that stopped at its first frame
    // tells nothing of the frames after it.
    if (known && (known->playedSamples >= 0 || (reach == WalkReach::probe && ! (stopAfter >= 0 && known->probe.headerOnly))))
        return known;
    if (reach == WalkReach::knownOnly)
        return nullptr;
    auto walk = std::make_shared<const Mp3Walk> (walkMp3Frames (*stream, stopAfter, reach == WalkReach::allFrames));
    // A walk within a reach of a file too large to scan is no probe of it.
    const bool keep = ! walk->probe.goesOn && (stopAfter < 0 || identity.size <= kMp3ProbeMaxScanBytes);
    if (keep && identity == stream->file().identity())
        Mp3WalkCache::instance().keep (identity, walk);
    return walk;
}

// The same for `file`: the reader's own open file when a reader is given
// (openReaderFile), else `file` opened as OpenedFileInputStream opens it.
std::shared_ptr<const Mp3Walk> probeMp3Walk (const juce::File& file, int64_t stopAfter, const juce::AudioFormatReader* reader = nullptr,
                                             WalkReach reach = WalkReach::probe)
{
    auto stream = reader != nullptr ? openReaderFile (file, *reader) : std::make_unique<OpenedFileInputStream> (file);
    return walkOfStream (stream.get(), stopAfter, reach);
}

// `anyWalkedFile`: the frames the program's reader walked are its length even
// in a file too large to scan.
ExactLength lengthOfProbe (const Mp3Walk& walk, const juce::AudioFormatReader& reader, bool anyWalkedFile = false)
{
    const auto& probe = walk.probe;
    if (isProgramMp3Reader (reader) && walk.playedSamples >= 0 && ! (probe.headerOnly && ! anyWalkedFile))
    {
        // The reader plays the frames the walk went through, and ends where
        // they end, whatever ends them.
        if (walk.playedSamples < 1 || walk.playedRate != (int32_t) reader.sampleRate || walk.refusal.isNotEmpty())
            return { ExactLength::unavailable, 0 };
        if (walk.playedCutShort)
            return { ExactLength::incomplete, walk.playedSamples };
        if (walk.playedComplete)
            return { ExactLength::exact, walk.playedSamples };
        return { ExactLength::damaged, walk.playedSamples };
    }

    if (probe.headerOnly)
        return { ExactLength::tooLargeToScan, 0 };

    if (probe.frameCount < 1 || probe.sampleRate != (int32_t) reader.sampleRate)
        return { ExactLength::unavailable, 0 };

    if (probe.goesOn)
        return { ExactLength::atLeast, probe.totalSamples };

    if (probe.cutShort)
        return { ExactLength::incomplete, probe.totalSamples };

    if (probe.complete)
        return { ExactLength::exact, probe.totalSamples };

    return { ExactLength::unavailable, 0 };
}

// What the reader announces, but never more than an uncompressed file holds:
// a header may claim gigabytes of data that are not there.
ExactLength lengthOfOtherFile (const juce::File& file, const juce::AudioFormatReader& reader)
{
    int64_t length = std::max<int64_t> (0, reader.lengthInSamples);
    if (const auto held = pcmFramesInFile (file, reader); held >= 0)
        length = std::min (length, held);
    return { ExactLength::exact, length };
}
} // namespace

Mp3ProbeResult probeMp3Length (const juce::File& file)
{
    return probeMp3Walk (file, -1)->probe;
}

Mp3ProbeResult probeMp3Length (const juce::File& file, const juce::AudioFormatReader& reader)
{
    return probeMp3Walk (file, -1, &reader)->probe;
}

Mp3ProbeResult probeMp3LengthWithin (const juce::File& file, int64_t samples)
{
    return probeMp3Walk (file, std::max<int64_t> (0, samples))->probe;
}

ExactLength exactLengthForReader (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (! file.hasFileExtension ("mp3"))
        return lengthOfOtherFile (file, reader);
    return lengthOfProbe (*probeMp3Walk (file, -1, &reader), reader);
}

ExactLength exactLengthWithin (const juce::File& file, const juce::AudioFormatReader& reader, int64_t reach)
{
    if (! file.hasFileExtension ("mp3"))
        return lengthOfOtherFile (file, reader);
    return lengthOfProbe (*probeMp3Walk (file, std::max<int64_t> (0, reach), &reader), reader, true);
}

int64_t exactLengthInSamples (const juce::File& file, const juce::AudioFormatReader& reader)
{
    // A file too large to scan whose frames were walked all the same counts
    // them too.
    const auto exact = file.hasFileExtension ("mp3") ? lengthOfProbe (*probeMp3Walk (file, -1, &reader), reader, true)
                                                     : lengthOfOtherFile (file, reader);
    return exact.counted() ? exact.length : reader.lengthInSamples;
}

bool isProgramMp3Reader (const juce::AudioFormatReader& reader)
{
    if (const auto* finite = dynamic_cast<const FiniteSampleReader*> (&reader))
        return isProgramMp3Reader (finite->source());
    return dynamic_cast<const ProgramMp3Reader*> (&reader) != nullptr;
}

int64_t programMp3ReaderFrames (const juce::File& file, const juce::AudioFormatReader& reader, bool mayWalk)
{
    if (! isProgramMp3Reader (reader))
        return -1;
    const auto walk = probeMp3Walk (file, -1, &reader, mayWalk ? WalkReach::allFrames : WalkReach::knownOnly);
    if (! walk || walk->playedSamples < 0)
        return -2;
    return walk->playedRate == (int32_t) reader.sampleRate ? walk->playedSamples : 0;
}

std::shared_ptr<const Mp3Walk> knownMp3Walk (const OpenedFileInputStream& file)
{
    auto stream = file.sameFile();
    const auto walk = walkOfStream (stream.get(), -1, WalkReach::knownOnly);
    return walk != nullptr && walk->playedSamples >= 0 ? walk : nullptr;
}

juce::String mp3Refusal (const OpenedFileInputStream& file, bool mayWalk)
{
    auto stream = file.sameFile();
    const auto walk = walkOfStream (stream.get(), -1, mayWalk ? WalkReach::allFrames : WalkReach::knownOnly);
    return walk != nullptr ? walk->refusal : juce::String();
}
} // namespace plinova

#include "engine/Mp3ExactLength.h"

#include "engine/Mp3FrameWalk.h"
#include "engine/PcmFileFrames.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace plinova
{
namespace
{
// Walks the file's frame headers (see probeMp3Length); with `stopAfter` of 0
// or more, only until more samples than that are counted (see
// probeMp3LengthWithin).
Mp3ProbeResult walkMp3Frames (juce::InputStream& fileStream, int64_t stopAfter = -1)
{
    Mp3FrameWalk walk (fileStream);
    const int64_t fileSize = walk.fileSize();
    if (fileSize <= 0)
        return {};

    Mp3ProbeResult result;
    bool cutShort = false;

    for (bool walking = true; walking;)
    {
        int64_t offset = 0;
        Mp3FrameHeader h;
        switch (walk.next (offset, h))
        {
            case Mp3FrameWalk::Step::none:
            case Mp3FrameWalk::Step::otherRate: // one file, one rate
                return {};
            case Mp3FrameWalk::Step::cutShort:
                cutShort = true;
                walking = false;
                break;
            case Mp3FrameWalk::Step::end:
                walking = false;
                break;
            case Mp3FrameWalk::Step::frame:
                if (result.totalSamples > std::numeric_limits<int64_t>::max() - h.samplesPerFrame)
                    return {};

                result.frameCount += 1;
                result.totalSamples += h.samplesPerFrame;
                result.sampleRate = h.sampleRate;

                if (fileSize > kMp3ProbeMaxScanBytes)
                {
                    result.complete = true;
                    result.headerOnly = true;
                    return result;
                }

                if (stopAfter >= 0 && result.totalSamples > stopAfter && fileSize - walk.position() >= 4)
                {
                    result.goesOn = true;
                    return result;
                }
                break;
        }
    }

    if (result.frameCount == 0)
        return {};

    result.complete = ! cutShort && (walk.position() >= fileSize || walk.restIsOneTrailingTag());
    result.cutShort = cutShort;
    return result;
}
} // namespace

namespace
{
// The walks of the files probed lately, by path, size and modification time:
// a file is walked once however many decodes, heads and streams ask for its
// length (a long file takes a while to walk).
class Mp3ProbeCache
{
public:
    std::optional<Mp3ProbeResult> find (const juce::String& path, int64_t size, int64_t modified)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        const auto it = entries_.find (path);
        if (it == entries_.end() || it->second.size != size || it->second.modified != modified)
            return std::nullopt;
        return it->second.result;
    }

    void store (const juce::String& path, int64_t size, int64_t modified, const Mp3ProbeResult& result)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        if (entries_.size() >= maxEntries && entries_.count (path) == 0)
            entries_.erase (entries_.begin());
        entries_[path] = { size, modified, result };
    }

private:
    static constexpr size_t maxEntries = 512;
    struct Entry
    {
        int64_t size = 0;
        int64_t modified = 0;
        Mp3ProbeResult result;
    };
    std::mutex mutex_;
    std::map<juce::String, Entry> entries_; // ordered: the keys come from outside
};

Mp3ProbeCache& probeCache()
{
    static Mp3ProbeCache cache;
    return cache;
}

// The walk of the whole file from the cache, else walked now up to
// `stopAfter` samples (-1: to its end); a whole walk is kept when the file did
// not change while it was walked. The file is the reader's own open file
// when a reader is given (openReaderFile), else `file` opened as
// OpenedFileInputStream opens it; size and time are the open file's.
Mp3ProbeResult probeMp3Walk (const juce::File& file, int64_t stopAfter, const juce::AudioFormatReader* reader = nullptr)
{
    auto stream = reader != nullptr ? openReaderFile (file, *reader) : std::make_unique<OpenedFileInputStream> (file);
    if (stream == nullptr || ! stream->openedOk())
        return {};
    const auto path = file.getFullPathName();
    const auto size = stream->file().size();
    const auto modified = stream->file().modifiedNs();
    if (auto known = probeCache().find (path, size, modified))
        return *known;
    auto result = walkMp3Frames (*stream, stopAfter);
    if (! result.goesOn && stream->file().size() == size && stream->file().modifiedNs() == modified)
        probeCache().store (path, size, modified, result);
    return result;
}

ExactLength lengthOfProbe (const Mp3ProbeResult& probe, const juce::AudioFormatReader& reader)
{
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
    return probeMp3Walk (file, -1);
}

Mp3ProbeResult probeMp3Length (const juce::File& file, const juce::AudioFormatReader& reader)
{
    return probeMp3Walk (file, -1, &reader);
}

Mp3ProbeResult probeMp3LengthWithin (const juce::File& file, int64_t samples)
{
    return probeMp3Walk (file, std::max<int64_t> (0, samples));
}

ExactLength exactLengthForReader (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (! file.hasFileExtension ("mp3"))
        return lengthOfOtherFile (file, reader);
    return lengthOfProbe (probeMp3Walk (file, -1, &reader), reader);
}

ExactLength exactLengthWithin (const juce::File& file, const juce::AudioFormatReader& reader, int64_t reach)
{
    if (! file.hasFileExtension ("mp3"))
        return lengthOfOtherFile (file, reader);
    return lengthOfProbe (probeMp3Walk (file, std::max<int64_t> (0, reach), &reader), reader);
}

int64_t exactLengthInSamples (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto exact = exactLengthForReader (file, reader);
    if (exact.status == ExactLength::exact || exact.status == ExactLength::incomplete)
        return exact.length;
    return reader.lengthInSamples;
}
} // namespace plinova

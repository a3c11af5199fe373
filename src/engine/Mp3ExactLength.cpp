#include "engine/Mp3ExactLength.h"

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
constexpr int kBufferBytes = 65536;
constexpr int64_t kMaxSyncSearchBytes = 1048576;
constexpr int64_t kMaxApeTagBytes = 1048576;

constexpr int kMpeg1Rates[3] = { 44100, 48000, 32000 };
constexpr int kMpeg1Layer3Kbps[15] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
constexpr int kMpeg2Layer3Kbps[15] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };

struct FrameHeader
{
    bool valid = false;
    bool mpeg1 = false;
    bool mono = false;
    bool protectedByCrc = false;
    int sampleRate = 0;
    int samplesPerFrame = 0;
    int64_t frameBytes = 0;
};

FrameHeader parseHeader (const uint8_t* b)
{
    FrameHeader h;
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return h;
    if ((b[1] & 0x06) != 0x02) // Layer III only
        return h;

    const int versionBits = b[1] & 0x18;
    if (versionBits == 0x08) // reserved
        return h;

    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (bitrateIndex < 1 || bitrateIndex > 14 || rateIndex == 3)
        return h;

    h.mpeg1 = versionBits == 0x18;
    const int divisor = versionBits == 0x18 ? 1 : (versionBits == 0x10 ? 2 : 4);
    h.sampleRate = kMpeg1Rates[rateIndex] / divisor;
    const int kbps = h.mpeg1 ? kMpeg1Layer3Kbps[bitrateIndex] : kMpeg2Layer3Kbps[bitrateIndex];
    const int padding = (b[2] >> 1) & 1;
    h.frameBytes = (int64_t) kbps * (h.mpeg1 ? 144000 : 72000) / h.sampleRate + padding;
    h.samplesPerFrame = h.mpeg1 ? 1152 : 576;
    h.mono = (b[3] >> 6) == 3;
    h.protectedByCrc = (b[1] & 1) == 0;
    h.valid = true;
    return h;
}

// True for a Xing, Info or VBRI frame (an encoder's information frame, which
// holds no audio). The counts it carries are not used: the length always
// comes from counting the frames.
bool isEncoderInfoFrame (const FrameHeader& h, const uint8_t* bytes, int count)
{
    int sideInfo = h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    if (h.protectedByCrc)
        sideInfo += 2;

    if (count >= 4 + sideInfo + 8)
    {
        const auto* tag = bytes + 4 + sideInfo;
        if (std::memcmp (tag, "Xing", 4) == 0 || std::memcmp (tag, "Info", 4) == 0)
            return true;
    }

    return count >= 40 && std::memcmp (bytes + 36, "VBRI", 4) == 0;
}

bool readExactly (juce::InputStream& in, int64_t position, void* dest, int count)
{
    if (! in.setPosition (position))
        return false;
    return in.read (dest, count) == count;
}

// True when the bytes from `position` to the end are exactly one trailing tag:
// a 128-byte ID3v1 tag, or an APE tag without header whose size covers them.
bool endsInOneTrailingTag (juce::InputStream& in, int64_t position, int64_t fileSize)
{
    const int64_t rest = fileSize - position;

    if (rest == 128)
    {
        char tag[3];
        if (readExactly (in, position, tag, 3) && std::memcmp (tag, "TAG", 3) == 0)
            return true;
    }

    if (rest >= 32)
    {
        uint8_t footer[32];
        if (readExactly (in, fileSize - 32, footer, 32) && std::memcmp (footer, "APETAGEX", 8) == 0)
        {
            const int64_t tagSize = (int64_t) footer[12] | ((int64_t) footer[13] << 8)
                                    | ((int64_t) footer[14] << 16) | ((int64_t) footer[15] << 24);
            if (tagSize >= 32 && tagSize <= kMaxApeTagBytes && tagSize == rest)
                return true;
        }
    }

    return false;
}
// Walks the file's frame headers (see probeMp3Length); with `stopAfter` of 0
// or more, only until more samples than that are counted (see
// probeMp3LengthWithin).
Mp3ProbeResult walkMp3Frames (juce::InputStream& fileStream, int64_t stopAfter = -1)
{
    juce::BufferedInputStream in (fileStream, kBufferBytes);
    const int64_t fileSize = in.getTotalLength();
    if (fileSize <= 0)
        return {};

    int64_t audioStart = 0;
    {
        uint8_t id3[10];
        if (readExactly (in, 0, id3, 10) && std::memcmp (id3, "ID3", 3) == 0)
        {
            const int64_t tagSize = ((int64_t) (id3[6] & 0x7F) << 21) | ((int64_t) (id3[7] & 0x7F) << 14)
                                    | ((int64_t) (id3[8] & 0x7F) << 7) | (int64_t) (id3[9] & 0x7F);
            audioStart = 10 + tagSize;
        }
    }

    int64_t position = audioStart;
    if (fileSize - position < 4)
        return {};

    Mp3ProbeResult result;
    bool cutShort = false;

    for (;;)
    {
        if (result.frameCount == 0 && position - audioStart > kMaxSyncSearchBytes)
            return {};

        uint8_t header[4];
        if (! readExactly (in, position, header, 4))
            break;

        const auto h = parseHeader (header);
        if (! h.valid || h.frameBytes <= 4)
        {
            if (result.frameCount > 0)
                break;
            ++position;
            continue;
        }

        if (h.frameBytes > fileSize - position)
        {
            if (result.frameCount == 0)
                return {};
            cutShort = true;
            break;
        }

        if (result.frameCount > 0 && h.sampleRate != result.sampleRate)
            return {};

        if (result.frameCount == 0)
        {
            uint8_t first[64];
            const int want = (int) std::min<int64_t> (h.frameBytes, 64);
            if (readExactly (in, position, first, want) && isEncoderInfoFrame (h, first, want))
            {
                position += h.frameBytes;
                continue;
            }
        }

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

        position += h.frameBytes;
        if (stopAfter >= 0 && result.totalSamples > stopAfter && fileSize - position >= 4)
        {
            result.goesOn = true;
            return result;
        }
        if (fileSize - position < 4)
            break;
    }

    if (result.frameCount == 0)
        return {};

    result.complete = ! cutShort && (position >= fileSize || endsInOneTrailingTag (in, position, fileSize));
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

#include "engine/FlacFileFrames.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace plinova
{
namespace
{
// Metadata blocks looked at before the file is taken for no FLAC stream.
constexpr int kFlacMaxMetadataBlocks = 1024;
// An announced length above this many frames per byte of frame data is
// checked by walking the frames: real music holds about one frame per byte
// or fewer; only long stretches of silence compress further.
constexpr int64_t kFlacPlausibleFramesPerByte = 16;
// The fewest bytes a frame can take (a header of 6, one byte of subframe,
// the CRC-16), for the frames a gap between two frame numbers can stand for.
constexpr int64_t kFlacMinFrameBytes = 8;
// The longest frame header (sync, codes, a 7-byte number, a 16-bit block
// size, a 16-bit rate, CRC-8).
constexpr int kFlacMaxHeaderBytes = 16;
// Bytes the walk reads at a time.
constexpr int kFlacWalkChunkBytes = 1 << 20;
// The most of the file's end read to find its last frame, and the most
// frame headers there whose CRC-16 is worked out (a file made of little but
// headers would otherwise take time in the square of its size).
constexpr int64_t kFlacMaxTailBytes = 8 << 20;
constexpr int kFlacMaxTailCandidates = 16;

struct FlacStreamInfo
{
    int64_t audioStart = 0; // the first byte after the metadata blocks
    int maxBlock = 0;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int64_t totalSamples = 0;
};

struct FlacFrameHeader
{
    bool variable = false;  // the number counts samples, not frames
    int64_t number = 0;
    int blockSize = 0;
    int headerBytes = 0;    // with its CRC-8
};

bool readBytesAt (juce::InputStream& in, int64_t position, void* dest, int count)
{
    return in.setPosition (position) && in.read (dest, count) == count;
}

// The "fLaC" marker (after any ID3v2 tags, which libFLAC skips as well), the
// STREAMINFO block that must come first, and the end of the metadata.
bool readFlacStreamInfo (juce::InputStream& in, int64_t fileSize, FlacStreamInfo& info)
{
    int64_t pos = 0;
    for (;;)
    {
        uint8_t id3[10];
        if (! readBytesAt (in, pos, id3, 10) || std::memcmp (id3, "ID3", 3) != 0)
            break;
        const int64_t size = ((int64_t) (id3[6] & 0x7F) << 21) | ((int64_t) (id3[7] & 0x7F) << 14)
                             | ((int64_t) (id3[8] & 0x7F) << 7) | (int64_t) (id3[9] & 0x7F);
        pos += 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }

    uint8_t marker[4];
    if (! readBytesAt (in, pos, marker, 4) || std::memcmp (marker, "fLaC", 4) != 0)
        return false;
    pos += 4;

    for (int block = 0; block < kFlacMaxMetadataBlocks; ++block)
    {
        uint8_t header[4];
        if (! readBytesAt (in, pos, header, 4))
            return false;
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7F;
        const int64_t length = ((int64_t) header[1] << 16) | ((int64_t) header[2] << 8) | (int64_t) header[3];

        if (block == 0)
        {
            uint8_t s[34];
            if (type != 0 || length < 34 || ! readBytesAt (in, pos + 4, s, 34))
                return false;
            info.maxBlock = (s[2] << 8) | s[3];
            info.sampleRate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
            info.channels = ((s[12] >> 1) & 7) + 1;
            info.bitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            info.totalSamples = ((int64_t) (s[13] & 0x0F) << 32) | ((int64_t) s[14] << 24) | ((int64_t) s[15] << 16)
                                | ((int64_t) s[16] << 8) | (int64_t) s[17];
        }

        pos += 4 + length;
        if (pos > fileSize)
            return false;
        if (last)
        {
            info.audioStart = pos;
            return true;
        }
    }
    return false;
}

uint8_t flacCrc8 (const uint8_t* data, int count) noexcept
{
    uint8_t crc = 0;
    for (int i = 0; i < count; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

const std::array<uint16_t, 256>& flacCrc16Table() noexcept
{
    static const auto table = []
    {
        std::array<uint16_t, 256> t {};
        for (int i = 0; i < 256; ++i)
        {
            uint16_t crc = (uint16_t) (i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
            t[(size_t) i] = crc;
        }
        return t;
    }();
    return table;
}

uint16_t flacCrc16 (const uint8_t* data, size_t count) noexcept
{
    const auto& table = flacCrc16Table();
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = (uint16_t) ((crc << 8) ^ table[(size_t) ((crc >> 8) ^ data[i])]);
    return crc;
}

// A frame header at `b` (with `avail` bytes readable) whose CRC-8 holds and
// whose channels, sample size and rate agree with the STREAMINFO block.
bool parseFlacFrameHeader (const uint8_t* b, int avail, const FlacStreamInfo& info, FlacFrameHeader& out)
{
    if (avail < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8)
        return false;

    const int blockCode = b[2] >> 4;
    const int rateCode = b[2] & 0x0F;
    const int channelCode = b[3] >> 4;
    const int sizeCode = (b[3] >> 1) & 7;
    if ((b[3] & 1) != 0 || blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3)
        return false;
    if ((channelCode < 8 ? channelCode + 1 : 2) != info.channels)
        return false;
    constexpr int sizeBits[8] = { 0, 8, 12, 0, 16, 20, 24, 32 };
    if (sizeCode != 0 && sizeBits[sizeCode] != info.bitsPerSample)
        return false;

    // The number, coded like UTF-8 over up to seven bytes.
    int p = 4;
    const uint8_t lead = b[p];
    int extra = 0;
    uint64_t value = 0;
    if (lead < 0x80)
        value = lead;
    else if ((lead & 0xE0) == 0xC0)
        extra = 1, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, value = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8)
        extra = 4, value = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC)
        extra = 5, value = lead & 0x01;
    else if (lead == 0xFE)
        extra = 6;
    else
        return false;
    const bool variable = (b[1] & 1) != 0;
    if (avail < p + 1 + extra || (! variable && extra > 5))
        return false;
    for (int k = 1; k <= extra; ++k)
    {
        if ((b[p + k] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (uint64_t) (b[p + k] & 0x3F);
    }
    p += 1 + extra;

    int blockSize = 0;
    if (blockCode == 1)
        blockSize = 192;
    else if (blockCode <= 5)
        blockSize = 576 << (blockCode - 2);
    else if (blockCode == 6)
    {
        if (avail < p + 1)
            return false;
        blockSize = b[p] + 1;
        p += 1;
    }
    else if (blockCode == 7)
    {
        if (avail < p + 2)
            return false;
        blockSize = ((b[p] << 8) | b[p + 1]) + 1;
        p += 2;
    }
    else
        blockSize = 256 << (blockCode - 8);

    int rate = 0;
    constexpr int rates[12] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
    if (rateCode >= 12)
    {
        const int bytes = rateCode == 12 ? 1 : 2;
        if (avail < p + bytes)
            return false;
        rate = rateCode == 12 ? b[p] * 1000 : ((b[p] << 8) | b[p + 1]) * (rateCode == 14 ? 10 : 1);
        p += bytes;
    }
    else
        rate = rates[rateCode];
    if (rateCode != 0 && rate != info.sampleRate)
        return false;

    if (avail < p + 1 || flacCrc8 (b, p) != b[p])
        return false;

    out.variable = variable;
    out.number = (int64_t) value;
    out.blockSize = blockSize;
    out.headerBytes = p + 1;
    return true;
}

// The largest a frame can be: its samples stored verbatim (a side channel
// takes one bit more) plus its headers.
int64_t largestFlacFrameBytes (const FlacStreamInfo& info) noexcept
{
    return (int64_t) std::max (info.maxBlock, 1) * info.channels * (info.bitsPerSample + 1) / 8
           + 2 * (int64_t) info.channels + 2 * kFlacMaxHeaderBytes;
}

// True when the last frame of the file (the one whose CRC-16 runs to the
// end, or to an ID3v1 tag there) ends at frame `announced`.
bool lastFlacFrameEndsAt (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info, int64_t announced)
{
    const int64_t verbatim = largestFlacFrameBytes (info);
    std::vector<int64_t> ends { fileSize };
    uint8_t tag[3];
    if (fileSize - info.audioStart > 128 && readBytesAt (in, fileSize - 128, tag, 3) && std::memcmp (tag, "TAG", 3) == 0)
        ends.push_back (fileSize - 128);

    for (const auto end : ends)
    {
        const int64_t window = std::min ({ end - info.audioStart, verbatim, kFlacMaxTailBytes });
        if (window < 8)
            continue;
        std::vector<uint8_t> tail ((size_t) window);
        if (! readBytesAt (in, end - window, tail.data(), (int) window))
            return false;

        const uint16_t stored = (uint16_t) ((tail[(size_t) window - 2] << 8) | tail[(size_t) window - 1]);
        int checked = 0;
        for (int64_t p = window - 8; p >= 0 && checked < kFlacMaxTailCandidates; --p)
        {
            FlacFrameHeader h;
            if (tail[(size_t) p] != 0xFF
                || ! parseFlacFrameHeader (tail.data() + p, (int) std::min<int64_t> (window - p, kFlacMaxHeaderBytes), info, h))
                continue;
            if (++checked, flacCrc16 (tail.data() + p, (size_t) (window - p - 2)) != stored)
                continue;
            const int64_t endSample = (h.variable ? h.number : h.number * info.maxBlock) + h.blockSize;
            return endSample == announced;
        }
    }
    return false;
}

// Bytes of the file read forward through one buffer; a range asked for that
// the buffer does not hold is read from its start.
class FlacByteWindow
{
public:
    FlacByteWindow (juce::InputStream& in, int64_t fileSize, size_t capacity)
        : in_ (in), fileSize_ (fileSize), buffer_ (capacity) {}

    // Bytes [from, from + count) of the file, count at most the capacity;
    // null past the end of the file or when the read fails.
    const uint8_t* bytes (int64_t from, int count)
    {
        if (from < 0 || from + count > fileSize_)
            return nullptr;
        if (from < start_ || from + count > start_ + length_)
        {
            const int wanted = (int) std::min<int64_t> ((int64_t) buffer_.size(), fileSize_ - from);
            if (wanted < count || ! readBytesAt (in_, from, buffer_.data(), wanted))
                return nullptr;
            start_ = from;
            length_ = wanted;
        }
        return buffer_.data() + (from - start_);
    }

    // The first 0xFF at or after `from` within the buffer's reach (refilled
    // from `from`), or -1 when there is none before the end of the file.
    int64_t nextSync (int64_t from)
    {
        while (from < fileSize_)
        {
            const int count = (int) std::min<int64_t> ((int64_t) buffer_.size(), fileSize_ - from);
            const auto* b = bytes (from, std::min (count, 1));
            if (b == nullptr)
                return -1;
            const auto held = (size_t) (start_ + length_ - from);
            if (const auto* found = static_cast<const uint8_t*> (std::memchr (b, 0xFF, held)))
                return from + (found - b);
            from += (int64_t) held;
        }
        return -1;
    }

private:
    juce::InputStream& in_;
    int64_t fileSize_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    int length_ = 0;
};

// The header of a frame at `pos`, or false. Near the end of the file a
// header may be shorter than the longest one.
bool flacFrameHeaderAt (FlacByteWindow& window, int64_t pos, int64_t fileSize, const FlacStreamInfo& info, FlacFrameHeader& h)
{
    const int avail = (int) std::min<int64_t> (kFlacMaxHeaderBytes, fileSize - pos);
    const auto* b = window.bytes (pos, avail);
    return b != nullptr && parseFlacFrameHeader (b, avail, info, h);
}

// The end of the frame whose header `h` starts at `start`: the first place
// after its header, within the largest frame, where the CRC-16 of the bytes
// from `start` equals the two bytes before it and the header of the frame
// that follows it (by number) begins, or the audio ends. -1 when there is
// none. `work` counts the bytes worked through for a frame that did not end.
int64_t flacFrameEnd (FlacByteWindow& window, int64_t start, const FlacFrameHeader& h, const FlacStreamInfo& info,
                      const std::array<int64_t, 2>& audioEnds, int64_t& work)
{
    const int64_t successor = h.variable ? h.number + h.blockSize : h.number + 1;
    const int64_t fileSize = audioEnds[0];
    const int64_t last = std::min (fileSize, start + largestFlacFrameBytes (info));
    // The smallest frame: its header, one byte of subframe and the CRC-16.
    const int64_t first = start + h.headerBytes + 3;
    if (first > last)
        return -1;
    // The whole reach of the frame, with room for the next header, at once
    // (the window holds twice the largest frame).
    const int64_t reach = std::min (fileSize, last + kFlacMaxHeaderBytes);
    const auto* b = window.bytes (start, (int) (reach - start));
    if (b == nullptr)
        return -1;

    const auto& table = flacCrc16Table();
    uint16_t crc = flacCrc16 (b, (size_t) (first - 2 - start));
    for (int64_t end = first; end <= last; ++end)
    {
        const auto at = (size_t) (end - start);
        if (crc == (uint16_t) ((b[at - 2] << 8) | b[at - 1]))
        {
            if (end == audioEnds[0] || end == audioEnds[1])
                return end;
            FlacFrameHeader next;
            const int avail = (int) std::min<int64_t> (kFlacMaxHeaderBytes, reach - end);
            if (b[at] == 0xFF && parseFlacFrameHeader (b + at, avail, info, next) && next.variable == h.variable
                && next.number == successor)
                return end;
        }
        // The byte two before the next end joins the CRC.
        crc = (uint16_t) ((crc << 8) ^ table[(size_t) ((crc >> 8) ^ b[at - 2])]);
    }
    work += last - start;
    return -1;
}

// The frames of every frame found from the first to the last: a frame counts
// when its header is sound, its bytes up to the frame numbered after it (or
// the end of the audio) pass its CRC-16, and its number follows on from the frame
// before (a gap no larger than the bytes between them could hold is taken
// for lost frames). A run of bare headers holds no frame. The CRC work is
// bounded by a few times the file's size: a file built to make it more
// counts only the frames found until then.
int64_t walkFlacFrames (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info)
{
    const auto largest = largestFlacFrameBytes (info);
    FlacByteWindow window (in, fileSize, (size_t) std::max<int64_t> (kFlacWalkChunkBytes, 2 * largest + 64));

    std::array<int64_t, 2> audioEnds { fileSize, fileSize };
    if (fileSize - info.audioStart > 128)
        if (const auto* tag = window.bytes (fileSize - 128, 3); tag != nullptr && std::memcmp (tag, "TAG", 3) == 0)
            audioEnds[1] = fileSize - 128;

    const int64_t workBudget = 4 * (fileSize - info.audioStart) + (64 << 20);
    int64_t work = 0;

    int64_t total = 0;
    bool first = true;
    bool variable = false;
    int64_t expected = 0;       // the next frame's number
    int64_t previousEnd = 0;    // where the last counted frame ends

    int64_t pos = info.audioStart;
    while (pos + 6 <= fileSize && work <= workBudget)
    {
        const int64_t candidate = window.nextSync (pos);
        if (candidate < 0)
            break;

        FlacFrameHeader h;
        if (! flacFrameHeaderAt (window, candidate, fileSize, info, h) || (! first && h.variable != variable))
        {
            pos = candidate + 1;
            continue;
        }

        bool counts = first;
        if (! first)
        {
            const int64_t step = h.variable ? 65536 : 1;
            const int64_t gapFrames = (candidate - previousEnd) / kFlacMinFrameBytes;
            counts = h.number == expected || (h.number > expected && h.number - expected <= gapFrames * step);
        }
        if (! counts)
        {
            pos = candidate + 1;
            continue;
        }

        const int64_t end = flacFrameEnd (window, candidate, h, info, audioEnds, work);
        if (end < 0)
        {
            pos = candidate + 1;
            continue;
        }

        first = false;
        variable = h.variable;
        total += h.blockSize;
        expected = h.variable ? h.number + h.blockSize : h.number + 1;
        previousEnd = end;
        pos = end;
    }
    return total;
}
} // namespace

int64_t flacFramesInFile (const juce::File& file, int64_t announced)
{
    if (announced <= 0 || ! isRegularFile (file))
        return -1;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return -1;
    const int64_t fileSize = in.getTotalLength();

    FlacStreamInfo info;
    if (! readFlacStreamInfo (in, fileSize, info) || info.totalSamples == 0)
        return -1;

    const int64_t frameBytes = fileSize - info.audioStart;
    if (frameBytes <= 0)
        return 0;
    if (announced / kFlacPlausibleFramesPerByte <= frameBytes && lastFlacFrameEndsAt (in, fileSize, info, announced))
        return announced;
    return walkFlacFrames (in, fileSize, info);
}
} // namespace plinova

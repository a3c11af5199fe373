#include "engine/FlacFileFrames.h"

#include "platform/OpenedFileInputStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace plinova
{
namespace
{
// The fewest bytes a frame can take (a header of 6, one byte of subframe,
// the CRC-16), for the frames a gap between two frame numbers can stand for.
constexpr int64_t kFlacMinFrameBytes = 8;
// The most frames one frame holds (a 16-bit block size, plus one).
constexpr int64_t kFlacMostFramesInAFrame = 65536;
// The longest frame header (sync, codes, a 7-byte number, a 16-bit block
// size, a 16-bit rate, CRC-8).
constexpr int kFlacMaxHeaderBytes = 16;
// The most of the file's end read to find its last frames, and the most
// frame headers there whose frame is worked through before one is found (a
// file made of little but headers would otherwise take time in the square
// of its size).
constexpr int64_t kFlacMaxTailBytes = 8 << 20;
constexpr int kFlacMaxTailCandidates = 16;
// The least of the file's end read for the run of frames that leads to its
// last: a few dozen frames of most streams. Frames of no more bytes than
// are read at the end are walked whole, whether or not the caller lets the
// frames be walked: the end is then read from the first frame on.
constexpr int64_t kFlacMinTailBytes = 64 << 10;

struct FlacStreamInfo
{
    int64_t audioStart = 0; // the first byte after the metadata blocks
    int64_t totalOffset = 0; // the byte whose low 4 bits begin the total
    int minBlock = 0;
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
    int channelCode = 0;    // independent channels (0-7) or a stereo pair with a side channel (8-10)
    int headerBytes = 0;    // with its CRC-8
};

bool readBytesAt (juce::InputStream& in, int64_t position, void* dest, int count)
{
    return in.setPosition (position) && in.read (dest, count) == count;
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

private:
    juce::InputStream& in_;
    int64_t fileSize_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    int length_ = 0;
};

// The first byte after the "fLaC" marker, found as libFLAC's decoder (and so
// JUCE's reader) finds it: byte by byte past ID3v2 tags and whatever else
// comes first. -1 when a frame's sync code comes first (a stream without
// metadata, which the reader does not open) or there is no marker.
int64_t flacMetadataStart (FlacByteWindow& window, int64_t fileSize)
{
    constexpr uint8_t marker[4] = { 'f', 'L', 'a', 'C' };
    constexpr uint8_t id3[3] = { 'I', 'D', '3' };
    int markerMatched = 0;
    int id3Matched = 0;
    int64_t pos = 0;
    while (pos < fileSize)
    {
        const auto* b = window.bytes (pos++, 1);
        if (b == nullptr)
            return -1;
        const uint8_t x = *b;
        if (x == marker[markerMatched])
        {
            id3Matched = 0;
            if (++markerMatched == 4)
                return pos;
            continue;
        }
        markerMatched = 0;
        if (x == id3[id3Matched])
        {
            if (++id3Matched == 3)
            {
                // Version and flags, then the size in four 7-bit bytes; the
                // bytes of a footer are passed over like any others.
                const auto* size = window.bytes (pos, 7);
                if (size == nullptr)
                    return -1;
                pos += 7
                       + (((int64_t) (size[3] & 0x7F) << 21) | ((int64_t) (size[4] & 0x7F) << 14)
                          | ((int64_t) (size[5] & 0x7F) << 7) | (int64_t) (size[6] & 0x7F));
                id3Matched = 0;
            }
            continue;
        }
        id3Matched = 0;
        if (x == 0xFF && pos < fileSize)
        {
            // A second 0xFF is looked at again as the next byte; any other
            // byte after 0xFF is used up.
            const auto* after = window.bytes (pos, 1);
            if (after == nullptr)
                return -1;
            const uint8_t next = *after;
            if (next != 0xFF)
            {
                ++pos;
                if ((next >> 1) == 0x7C)
                    return -1;
            }
        }
    }
    return -1;
}

// The STREAMINFO block and the end of the metadata. The decoder reads every
// block up to the one marked last and takes each STREAMINFO it meets, so the
// walk does the same, through however many blocks the file's bytes hold.
// Where the decoder cannot read on (a block past the end of the file, a
// STREAMINFO too short) after it took a STREAMINFO, the reader opens with
// that total yet decodes nothing: the audio is taken to start at the end of
// the file then.
bool readFlacStreamInfo (juce::InputStream& in, int64_t fileSize, FlacStreamInfo& info)
{
    FlacByteWindow window (in, fileSize, 64 << 10);
    int64_t pos = flacMetadataStart (window, fileSize);
    if (pos < 0)
        return false;

    bool found = false;
    const auto stopped = [&]
    {
        info.audioStart = fileSize;
        return found;
    };
    for (;;)
    {
        const auto* header = window.bytes (pos, 4);
        if (header == nullptr)
            return stopped();
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7F;
        const int64_t length = ((int64_t) header[1] << 16) | ((int64_t) header[2] << 8) | (int64_t) header[3];

        if (type == 0)
        {
            const auto* s = length >= 34 ? window.bytes (pos + 4, 34) : nullptr;
            if (s == nullptr)
                return stopped();
            info.totalOffset = pos + 4 + 13;
            info.minBlock = (s[0] << 8) | s[1];
            info.maxBlock = (s[2] << 8) | s[3];
            info.sampleRate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
            info.channels = ((s[12] >> 1) & 7) + 1;
            info.bitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            info.totalSamples = ((int64_t) (s[13] & 0x0F) << 32) | ((int64_t) s[14] << 24) | ((int64_t) s[15] << 16)
                                | ((int64_t) s[16] << 8) | (int64_t) s[17];
            found = true;
        }

        pos += 4 + length;
        if (pos > fileSize)
            return stopped();
        if (last)
        {
            info.audioStart = pos;
            return found;
        }
    }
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

// The CRC-16 of a byte followed by 0 to 7 zero bytes, so that eight bytes
// at a time join the CRC (a frame's whole body is checked).
using FlacCrc16Tables = std::array<std::array<uint16_t, 256>, 8>;

const FlacCrc16Tables& flacCrc16Tables() noexcept
{
    static const auto tables = []
    {
        FlacCrc16Tables t {};
        for (int i = 0; i < 256; ++i)
        {
            uint16_t crc = (uint16_t) (i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
            t[0][(size_t) i] = crc;
        }
        for (size_t zeros = 1; zeros < 8; ++zeros)
            for (size_t i = 0; i < 256; ++i)
            {
                const auto before = t[zeros - 1][i];
                t[zeros][i] = (uint16_t) ((before << 8) ^ t[0][(size_t) (before >> 8)]);
            }
        return t;
    }();
    return tables;
}

uint16_t flacCrc16 (const uint8_t* data, size_t count) noexcept
{
    const auto& t = flacCrc16Tables();
    uint16_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const uint8_t* b = data + i;
        crc = (uint16_t) (t[7][(size_t) ((crc >> 8) ^ b[0])] ^ t[6][(size_t) ((crc & 0xFF) ^ b[1])] ^ t[5][b[2]]
                          ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    }
    for (; i < count; ++i)
        crc = (uint16_t) ((crc << 8) ^ t[0][(size_t) ((crc >> 8) ^ data[i])]);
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
    // The decoder reads the number as a sample number, of up to seven
    // bytes, when the frame says so or the STREAMINFO block gives blocks of
    // more than one size.
    const bool variable = (b[1] & 1) != 0 || info.minBlock != info.maxBlock;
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
    out.channelCode = channelCode;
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

// The bits of a frame from a byte on, the most significant first, up to a
// limit. A read past the limit gives zeros (or bytes of no meaning) and
// leaves ok() false, so a parse reads on and checks ok() where it matters.
class FlacFrameBits
{
public:
    FlacFrameBits (const uint8_t* data, int64_t limitBytes, int64_t fromByte) noexcept
        : data_ (data), bytes_ (std::max<int64_t> (limitBytes, 0)), pos_ (fromByte * 8) {}

    bool ok() const noexcept { return pos_ <= bytes_ * 8; }
    int64_t position() const noexcept { return pos_; }

    // The work done so far: the bytes passed and the Rice codes read one
    // by one (a few bytes of them can stand for many codes).
    int64_t effort() const noexcept { return std::min (pos_ / 8, bytes_) + codes_; }

    // The next `count` bits (1 to 32) as a number.
    uint32_t read (int count) noexcept
    {
        const auto value = (uint32_t) (peek() >> (64 - count));
        pos_ += count;
        return value;
    }

    void skip (int64_t count) noexcept { pos_ += count; }

    // The zeros before the next one bit, which is passed over too; false
    // when there are more than 56.
    bool readUnary (int& zeros) noexcept
    {
        const auto word = peek();
        zeros = std::countl_zero (word);
        if (zeros > 56)
            return false;
        pos_ += zeros + 1;
        return true;
    }

    // Passes over `count` Rice codes of `parameter`: each the zeros before a
    // one bit, then `parameter` bits. False when they run past the limit.
    bool skipRiceCodes (int64_t count, int parameter) noexcept
    {
        uint64_t word = 0; // the bits from the position on, the first at the top
        int held = 0;      // how many of them come from the bytes; the rest are zeros
        codes_ += count;
        for (int64_t i = 0; i < count; ++i)
        {
            while (word == 0)
            {
                pos_ += held;
                if (! ok())
                    return false;
                word = peek();
                held = 64 - (int) (pos_ & 7);
            }
            const int used = std::countl_zero (word) + 1 + parameter;
            pos_ += used;
            if (used < held)
            {
                word <<= used;
                held -= used;
            }
            else
            {
                word = 0;
                held = 0;
            }
        }
        return ok();
    }

private:
    // 64 bits from the position on: the first 57 at least are the bytes'
    // (zeros past the limit), the rest zeros.
    uint64_t peek() const noexcept
    {
        const auto byte = pos_ >> 3;
        uint64_t word = 0;
        if (byte + 8 <= bytes_)
            word = juce::ByteOrder::bigEndianInt64 (data_ + byte);
        else
            for (int64_t i = 0; i < 8 && byte + i < bytes_; ++i)
                word |= (uint64_t) data_[byte + i] << (56 - 8 * i);
        return word << (pos_ & 7);
    }

    const uint8_t* data_;
    int64_t bytes_;
    int64_t pos_;
    int64_t codes_ = 0;
};

// The residual of a subframe predicted from `order` samples: partitions of
// Rice codes, or of samples of a fixed width, that together hold the rest of
// the block.
bool skipFlacResidual (FlacFrameBits& bits, int64_t blockSize, int order)
{
    const auto method = bits.read (2);
    if (method > 1)
        return false;
    const int parameterBits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const int partitionOrder = (int) bits.read (4);
    const int64_t partitionSize = blockSize >> partitionOrder;
    if (partitionSize < order || (partitionSize << partitionOrder) != blockSize)
        return false;

    for (int64_t partition = 0; partition < ((int64_t) 1 << partitionOrder); ++partition)
    {
        const int64_t count = partitionSize - (partition == 0 ? order : 0);
        const auto parameter = bits.read (parameterBits);
        if (parameter == escape)
            bits.skip (count * bits.read (5));
        else if (! bits.skipRiceCodes (count, (int) parameter))
            return false;
        if (! bits.ok())
            return false;
    }
    return true;
}

// Where the subframes of a frame end, in bytes from its start: each
// channel's subframe parses and holds exactly the frame's block of samples,
// and the bits up to the next whole byte are zeros, as the decoder requires
// before the CRC-16. -1 when they do not, or when they run past `limit`
// bytes. `effort` is set to the work the parse took.
int64_t flacSubframesEnd (const uint8_t* frame, int64_t limit, const FlacFrameHeader& h, const FlacStreamInfo& info,
                          int64_t& effort)
{
    FlacFrameBits bits (frame, limit, h.headerBytes);
    const auto failed = [&]
    {
        effort = bits.effort();
        return (int64_t) -1;
    };

    const int channels = h.channelCode < 8 ? h.channelCode + 1 : 2;
    const int64_t blockSize = h.blockSize;
    for (int channel = 0; channel < channels; ++channel)
    {
        // The side channel of a stereo pair takes one bit more.
        const bool side = (h.channelCode == 9 && channel == 0) || ((h.channelCode == 8 || h.channelCode == 10) && channel == 1);
        int sampleBits = info.bitsPerSample + (side ? 1 : 0);

        if (bits.read (1) != 0)
            return failed();
        const int type = (int) bits.read (6);
        if (bits.read (1) != 0)
        {
            // Bits every sample lacks at its bottom.
            int wasted = 0;
            if (! bits.readUnary (wasted) || wasted + 1 >= sampleBits)
                return failed();
            sampleBits -= wasted + 1;
        }

        if (type == 0) // one value for the whole block
            bits.skip (sampleBits);
        else if (type == 1) // every sample as it is
            bits.skip (blockSize * sampleBits);
        else if (type >= 8 && type <= 12) // a fixed predictor of order 0 to 4
        {
            const int order = type - 8;
            bits.skip ((int64_t) order * sampleBits);
            if (! skipFlacResidual (bits, blockSize, order))
                return failed();
        }
        else if (type >= 32) // a linear predictor of order 1 to 32
        {
            const int order = type - 31;
            bits.skip ((int64_t) order * sampleBits);
            const auto precision = bits.read (4);
            if (precision == 15)
                return failed();
            bits.skip (5 + (int64_t) order * (precision + 1)); // the shift, the coefficients
            if (! skipFlacResidual (bits, blockSize, order))
                return failed();
        }
        else
            return failed();

        if (! bits.ok())
            return failed();
    }

    const int padding = (int) ((8 - (bits.position() & 7)) & 7);
    if ((padding > 0 && bits.read (padding) != 0) || ! bits.ok())
        return failed();
    effort = bits.effort();
    return bits.position() / 8;
}

// The end of the frame whose header `h` starts at `start` within `bytes`
// (at least the largest frame, or up to the end of the file): its subframes
// hold its samples and the CRC-16 of its bytes holds. -1 when not; `work`
// then counts the work it took.
int64_t flacFrameEnd (const uint8_t* bytes, int64_t available, const FlacFrameHeader& h, const FlacStreamInfo& info,
                      int64_t& work)
{
    int64_t effort = 0;
    const int64_t body = flacSubframesEnd (bytes, available - 2, h, info, effort);
    if (body < 0)
    {
        work += effort;
        return -1;
    }
    if (flacCrc16 (bytes, (size_t) body) != (uint16_t) ((bytes[body] << 8) | bytes[body + 1]))
    {
        work += effort + body;
        return -1;
    }
    return body + 2;
}

// The sample after the last of the frame with header `h`. The decoder reads
// a frame's number as its first sample when the frame says so or when the
// STREAMINFO block gives blocks of more than one size; otherwise it counts
// blocks of the STREAMINFO size.
int64_t flacFrameEndSample (const FlacFrameHeader& h, const FlacStreamInfo& info) noexcept
{
    return (h.variable ? h.number : h.number * info.maxBlock) + h.blockSize;
}

// The number the frame after the one with header `h` bears in a stream
// that goes on without a gap: its first sample, or for blocks of one size
// the next block's number.
int64_t nextFlacFrameNumber (const FlacFrameHeader& h) noexcept
{
    return h.variable ? h.number + h.blockSize : h.number + 1;
}

// A whole frame found in bytes read from the file: where it starts in them
// (-1 when none was found), its header and its length.
struct FlacFoundFrame
{
    int64_t at = -1;
    FlacFrameHeader header;
    int64_t length = 0;
};

// The whole frame at `from` in `bytes` (of `count`) whose header is sound,
// whose subframes hold exactly its samples and whose CRC-16 holds; -1 in
// `at` when there is none there. `work` counts the work it took.
FlacFoundFrame wholeFlacFrameAt (const uint8_t* bytes, int64_t count, int64_t from, const FlacStreamInfo& info, int64_t& work)
{
    FlacFoundFrame found;
    if (from < 0 || from + 6 > count || bytes[from] != 0xFF
        || ! parseFlacFrameHeader (bytes + from, (int) std::min<int64_t> (count - from, kFlacMaxHeaderBytes), info, found.header))
        return found;
    found.length = flacFrameEnd (bytes + from, count - from, found.header, info, work);
    if (found.length > 0)
        found.at = from;
    return found;
}

// The first whole frame at or after `from` in `bytes`, working through no
// more than a few frame headers.
FlacFoundFrame firstWholeFlacFrame (const uint8_t* bytes, int64_t count, int64_t from, const FlacStreamInfo& info)
{
    int checked = 0;
    int64_t work = 0;
    for (int64_t p = from; p + 6 <= count && checked < kFlacMaxTailCandidates; ++p)
    {
        const auto* sync = static_cast<const uint8_t*> (std::memchr (bytes + p, 0xFF, (size_t) (count - 6 - p + 1)));
        if (sync == nullptr)
            break;
        p = sync - bytes;
        FlacFrameHeader h;
        if (! parseFlacFrameHeader (sync, (int) std::min<int64_t> (count - p, kFlacMaxHeaderBytes), info, h))
            continue;
        ++checked;
        if (const auto found = wholeFlacFrameAt (bytes, count, p, info, work); found.at >= 0)
            return found;
    }
    return {};
}

// The bytes of the file's end read for its last frames: two of the largest
// frames and a tag (at least 64 KB), no more than 8 MB whatever the file's
// size.
int64_t flacTailBytes (const FlacStreamInfo& info) noexcept
{
    return std::min (std::max (2 * largestFlacFrameBytes (info) + 128, kFlacMinTailBytes), kFlacMaxTailBytes);
}

// A guess at the length from the file's end alone, for where the frames
// may not be walked: the sample after the run of whole frames from the
// first one found among the end's bytes, each starting where the one
// before it ends and numbered on from it (for a file cut inside a frame,
// the frames before the cut; for a last frame whose number jumps, the
// frames before it). Nothing before that run is looked at, so nothing says
// the frames before it lead up to it: a run made up and numbered on from
// each other far past the audio is taken at its word. -1 when no whole
// frame is found there. Works through no more than a few frame headers
// that turn out not to begin a frame.
int64_t flacLengthFromTheEnd (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info)
{
    const int64_t count = std::min (fileSize - info.audioStart, flacTailBytes (info));
    if (count < 8)
        return -1;
    std::vector<uint8_t> bytes ((size_t) count);
    if (! readBytesAt (in, fileSize - count, bytes.data(), (int) count))
        return -1;

    auto frame = firstWholeFlacFrame (bytes.data(), count, 0, info);
    int64_t end = -1;
    int64_t work = 0;
    while (frame.at >= 0)
    {
        end = flacFrameEndSample (frame.header, info);
        const auto last = frame.header;
        frame = wholeFlacFrameAt (bytes.data(), count, frame.at + frame.length, info, work);
        if (frame.at >= 0 && (frame.header.variable != last.variable || frame.header.number != nextFlacFrameNumber (last)))
            break;
    }
    return end;
}

// The work a walk may do, in samples of a channel the decoder goes through
// (most of its work is in proportion to them: a residual whose partitions
// hold no bits is still filled in, sample by sample, a fifth of a
// nanosecond each) and bytes read: a few seconds at most on any file. Two
// hours of silence, the most samples a byte holds in a real file, are a
// sixth of the budget; music is a few samples a byte. A walk that may not
// take long (for the message thread) has a sixteenth of it.
constexpr int64_t kFlacWalkWork = (int64_t) 1 << 32;
constexpr int64_t kFlacShortWalkWork = (int64_t) 1 << 28;
constexpr int64_t kFlacWalkWorkPerByte = 64;

// What a walk of the frames found.
struct FlacWalked
{
    // The samples of every frame the decoder takes, in the order it takes
    // them.
    int64_t frames = 0;
    // The furthest a frame's number places its end, as the decoder counts
    // the samples decoded (and stops once they reach the STREAMINFO total):
    // beyond `frames` where the numbers jump on.
    int64_t furthestNumbered = 0;
    // False when the walk ran out of work before the end: `frames` holds the
    // frames found until then.
    bool whole = true;
};

// libFLAC's decoder taking a stream's frames one by one, each whole as it
// does when it decodes: FLAC__stream_decoder_skip_single_frame parses a
// frame exactly as FLAC__stream_decoder_process_single does (its header,
// its subframes to the last sample, its CRC-16) without restoring the
// samples, and from where it ends (or, for a frame it refuses, from where
// it stopped) looks for the next as the decoder does. So it meets the
// frames a decode meets, and only those: never a frame hidden in the
// samples of one it took whole. It leaves out the silence libFLAC's decode
// makes up for frames whose numbers say some are missing: that is in no
// frame of the file, and the program's reader (ProgramFlacReader) plays
// only the frames themselves.
class FlacFrameWalk
{
public:
    FlacFrameWalk (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info, int64_t workBudget)
        : in_ (in), fileSize_ (fileSize), info_ (info), budget_ (workBudget),
          keep_ ((size_t) std::min<int64_t> (largestFlacFrameBytes (info) + (64 << 10), 16 << 20))
    {
        decoder_ = FLAC__stream_decoder_new();
    }

    ~FlacFrameWalk()
    {
        if (decoder_ != nullptr)
            FLAC__stream_decoder_delete (decoder_);
    }

    FlacWalked run()
    {
        FlacWalked walked;
        if (decoder_ == nullptr || ! in_.setPosition (0)
            || FLAC__stream_decoder_init_stream (decoder_, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                                 writeCallback, nullptr, errorCallback, this)
                   != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder_))
            return walked;

        FLAC__uint64 end = 0;
        if (! FLAC__stream_decoder_get_decode_position (decoder_, &end))
            return walked;
        for (;;)
        {
            const auto previousEnd = (int64_t) end;
            erred_ = false;
            if (! FLAC__stream_decoder_skip_single_frame (decoder_)
                || FLAC__stream_decoder_get_state (decoder_) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC
                || ! FLAC__stream_decoder_get_decode_position (decoder_, &end))
                break;

            // A frame taken whole.
            const auto blockSize = (int64_t) FLAC__stream_decoder_get_blocksize (decoder_);
            walked.frames += blockSize;
            work_ += blockSize * (int64_t) FLAC__stream_decoder_get_channels (decoder_);
            FlacFrameHeader h;
            if (frameHeader (erred_ ? syncAfter ((int64_t) end) : previousEnd, (int64_t) end, blockSize, h))
                walked.furthestNumbered = std::max (walked.furthestNumbered, flacFrameEndSample (h, info_));
        }
        walked.whole = FLAC__stream_decoder_get_state (decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM;
        return walked;
    }

private:
    // The header of the frame the decoder took, from `start` to `end`: its
    // CRC-8 holds, its fields agree with the STREAMINFO block and it gives
    // the block size the decoder found. False when it is not one (a frame of
    // other channels than the stream's, or one whose start was not held).
    bool frameHeader (int64_t start, int64_t end, int64_t blockSize, FlacFrameHeader& h) const
    {
        const auto count = (int) std::min<int64_t> (kFlacMaxHeaderBytes, end - start);
        const auto* b = heldBytes (start, count);
        return b != nullptr && parseFlacFrameHeader (b, count, info_, h) && h.blockSize == blockSize;
    }

    // Where the decoder found the sync code of the frame it took after an
    // error. It looked for it from where it took up the search again
    // (where it reported the error, or where it went back to: after a frame
    // whose CRC-16 fails, to just past that frame's sync code), reading on
    // byte by byte to the first 0xFF followed by 0xF8 or 0xF9; after an
    // error reported just past an 0xFF, from that 0xFF, which it keeps to
    // look at again as the start of a sync code (where the error came after
    // any other 0xFF, the next byte must begin the code, or it would have
    // reported lost sync there). -1 when the bytes are no longer held, or
    // there is none before the frame's `end`.
    int64_t syncAfter (int64_t end) const
    {
        const auto* before = searchMayStartBefore_ ? heldBytes (searchFrom_ - 1, 1) : nullptr;
        for (int64_t p = before != nullptr && *before == 0xFF ? searchFrom_ - 1 : searchFrom_; p + 2 <= end; ++p)
        {
            const auto* b = heldBytes (p, 2);
            if (b == nullptr)
                return -1;
            if (b[0] == 0xFF && (b[1] >> 1) == 0x7C)
                return p;
        }
        return -1;
    }

    // Bytes [from, from + count) of those handed to the decoder, or null
    // when they are no longer (or not yet) held.
    const uint8_t* heldBytes (int64_t from, int count) const
    {
        if (from < heldStart_ || count < 0 || from + count > heldStart_ + (int64_t) held_.size())
            return nullptr;
        return held_.data() + (from - heldStart_);
    }

    FLAC__StreamDecoderReadStatus read (FLAC__byte* buffer, size_t* bytes)
    {
        if (work_ > budget_)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const auto wanted = (int) std::min<int64_t> ((int64_t) std::min<size_t> (*bytes, 1 << 20), fileSize_ - position_);
        const int got = wanted > 0 && in_.setPosition (position_) ? in_.read (buffer, wanted) : 0;
        *bytes = (size_t) std::max (got, 0);
        if (got <= 0)
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;

        // The bytes read last are kept (at least the largest frame's), for
        // the header of each frame taken.
        if (held_.size() + (size_t) got > 2 * keep_ && held_.size() > keep_)
        {
            const auto dropped = held_.size() - keep_;
            held_.erase (held_.begin(), held_.begin() + (std::ptrdiff_t) dropped);
            heldStart_ += (int64_t) dropped;
        }
        if (heldStart_ + (int64_t) held_.size() != position_)
        {
            held_.clear();
            heldStart_ = position_;
        }
        held_.insert (held_.end(), buffer, buffer + got);
        position_ += got;
        work_ += got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    void error (const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status)
    {
        erred_ = true;
        FLAC__uint64 at = 0;
        searchFrom_ = FLAC__stream_decoder_get_decode_position (decoder, &at) ? (int64_t) at : -1;
        searchMayStartBefore_ = true;
        // A frame given up part way through was parsed as far as its header's
        // block of samples reaches.
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)
            work_ += (int64_t) FLAC__stream_decoder_get_blocksize (decoder) * (int64_t) FLAC__stream_decoder_get_channels (decoder);
    }

    static FlacFrameWalk& walkOf (void* client) { return *static_cast<FlacFrameWalk*> (client); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        return walkOf (client).read (buffer, bytes);
    }
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& walk = walkOf (client);
        if ((int64_t) offset > walk.fileSize_)
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        walk.position_ = walk.searchFrom_ = (int64_t) offset;
        walk.erred_ = true;
        walk.searchMayStartBefore_ = false;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) walkOf (client).position_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        *length = (FLAC__uint64) walkOf (client).fileSize_;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client)
    {
        return walkOf (client).position_ >= walkOf (client).fileSize_;
    }
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; // frames are skipped, never written
    }
    static void errorCallback (const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        walkOf (client).error (decoder, status);
    }

    juce::InputStream& in_;
    const int64_t fileSize_;
    const FlacStreamInfo& info_;
    const int64_t budget_;
    const size_t keep_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    int64_t position_ = 0; // of the next byte handed to the decoder
    std::vector<uint8_t> held_;
    int64_t heldStart_ = 0;
    int64_t work_ = 0;
    // Whether the decoder reported an error (or went back) while it looked
    // for the frame it took last, and where it took up its search again.
    bool erred_ = false;
    int64_t searchFrom_ = -1;
    bool searchMayStartBefore_ = false;
};

// The walk of the stream's frames, with the work it may do for a stream of
// `fileSize` bytes: short, or as long as any real file needs.
FlacWalked walkFlacFrames (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info, bool shortWalk)
{
    const int64_t budget = (shortWalk ? kFlacShortWalkWork : kFlacWalkWork) + kFlacWalkWorkPerByte * fileSize;
    return FlacFrameWalk (in, fileSize, info, budget).run();
}
} // namespace

int64_t flacFramesInStream (juce::InputStream& in, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    const int64_t fileSize = in.getTotalLength();

    FlacStreamInfo info;
    if (! readFlacStreamInfo (in, fileSize, info) || info.totalSamples == 0)
        return -1;

    const int64_t frameBytes = fileSize - info.audioStart;
    if (frameBytes <= 0)
        return 0;
    const bool shortWalk = ! mayWalk;
    if (shortWalk && frameBytes > flacTailBytes (info))
        return -2;
    const auto walked = walkFlacFrames (in, fileSize, info, shortWalk);
    return walked.whole || ! shortWalk ? walked.frames : -2;
}

int64_t flacFramesInFile (const juce::File& file, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    OpenedFileInputStream in (file);
    return in.openedOk() ? flacFramesInStream (in, announced, mayWalk) : -1;
}

FlacStreamLength flacStreamLength (juce::InputStream& in, bool mayWalk)
{
    FlacStreamLength result;
    const int64_t fileSize = in.getTotalLength();
    FlacStreamInfo info;
    if (fileSize <= 0 || ! readFlacStreamInfo (in, fileSize, info))
        return result;
    result.totalOffset = info.totalOffset;
    result.announced = info.totalSamples;
    result.frames = info.totalSamples;
    result.decoderTotal = info.totalSamples;
    if (info.totalSamples != 0)
        return result;

    const int64_t frameBytes = fileSize - info.audioStart;
    if (frameBytes <= 0)
    {
        result.frames = result.decoderTotal = 0;
        return result;
    }
    const bool shortWalk = ! mayWalk;
    if (! shortWalk || frameBytes <= flacTailBytes (info))
    {
        const auto walked = walkFlacFrames (in, fileSize, info, shortWalk);
        if (walked.whole || ! shortWalk)
        {
            result.frames = walked.frames;
            // Past the frames where a number jumps on: the decoder stops once
            // a frame's number reaches the total, and would stop there.
            result.decoderTotal = walked.furthestNumbered > walked.frames ? walked.furthestNumbered + 1 : walked.frames;
            return result;
        }
    }

    // As far as the run of frames found at the end reaches, and never more
    // than the bytes could hold were every frame the smallest there can be.
    const int64_t most = frameBytes / kFlacMinFrameBytes * kFlacMostFramesInAFrame;
    const int64_t fromTheEnd = flacLengthFromTheEnd (in, fileSize, info);
    result.frames = result.decoderTotal = fromTheEnd >= 0 ? std::min (fromTheEnd, most) : most;
    result.sure = false;
    return result;
}
} // namespace plinova

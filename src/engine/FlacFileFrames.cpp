#include "engine/FlacFileFrames.h"

#include "platform/OpenedFileInputStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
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
// A stream of frames of no more bytes than this (two of the largest frames
// and a tag, at least 64 KB, at most 8 MB) is walked whole even where the
// caller does not let the frames be walked.
constexpr int64_t kFlacMaxTailBytes = 8 << 20;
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

// The sample after the last of the frame with header `h`. The decoder reads
// a frame's number as its first sample when the frame says so or when the
// STREAMINFO block gives blocks of more than one size; otherwise it counts
// blocks of the STREAMINFO size.
int64_t flacFrameEndSample (const FlacFrameHeader& h, const FlacStreamInfo& info) noexcept
{
    return (h.variable ? h.number : h.number * info.maxBlock) + h.blockSize;
}

// The most bytes of frames a stream may have for them to be walked where
// the caller does not let them be: two of the largest frames and a tag (at
// least 64 KB), no more than 8 MB whatever the file's size.
int64_t flacTailBytes (const FlacStreamInfo& info) noexcept
{
    return std::min (std::max (2 * largestFlacFrameBytes (info) + 128, kFlacMinTailBytes), kFlacMaxTailBytes);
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

    // No more than the bytes could hold were every frame the smallest there
    // can be. Nothing short of the walk says where the frames end: the run of
    // frames at the end can be numbered on from nothing, or numbered back
    // (two streams one after the other), or lie in the samples of a frame
    // the decoder takes whole. The reader's audio ends where its frames do.
    result.frames = result.decoderTotal = frameBytes / kFlacMinFrameBytes * kFlacMostFramesInAFrame;
    result.sure = false;
    return result;
}
} // namespace plinova

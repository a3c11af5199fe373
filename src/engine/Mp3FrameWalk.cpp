#include "engine/Mp3FrameWalk.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>

namespace plinova
{
namespace
{
constexpr int kBufferBytes = 65536;
constexpr int64_t kMaxApeTagBytes = 1048576;
// The bytes that are no tag a search for the first frame looks through on
// the message thread, which never does work that grows with a file: a few
// milliseconds at most. Elsewhere it looks as far as the file goes.
constexpr int64_t kMessageThreadSearchBytes = (int64_t) 4 << 20;
// The bytes looked through at a time for where a header or a tag could start.
constexpr int kScanBytes = 4096;
// Frames of another rate must run on this far before they are taken for a
// change of rate, not for bytes that look like headers by chance.
constexpr int kOtherRateFrames = 4;
// Frames of another rate that number no more than this in all the file are
// no part of the song (a stub an editor or a joiner left after it or in
// it): they are passed over as bytes that are no frame of it. More, and its
// rate changes.
constexpr int kMostStrayOtherRateFrames = 8;
// A frame is borne out by the header of the next where it ends, or a stray
// byte after it: a file whose frames are each followed by one (damaged in
// copying) does not lose them. No more: junk of headers a few bytes apart
// would then bear itself out frame after frame, where a decoder makes
// nothing of it.
constexpr int64_t kMostStrayBytes = 1;
// A free-format frame is at most this large (640 kbit/s at 8 kHz is 5,760
// bytes).
constexpr int64_t kMaxFreeFormatFrameBytes = 8192;
constexpr int kMaxFreeFormatTries = 16;

constexpr int kMpeg1Rates[3] = { 44100, 48000, 32000 };
constexpr int kMpeg1Layer3Kbps[15] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
constexpr int kMpeg2Layer3Kbps[15] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };

uint32_t bigEndian32 (const uint8_t* b)
{
    return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3];
}
} // namespace

Mp3FrameHeader parseMp3FrameHeader (const uint8_t* b)
{
    Mp3FrameHeader h;
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return h;
    if ((b[1] & 0x06) != 0x02) // Layer III only
        return h;

    const int versionBits = b[1] & 0x18;
    if (versionBits == 0x08) // reserved
        return h;

    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (bitrateIndex == 15 || rateIndex == 3)
        return h;

    h.mpeg1 = versionBits == 0x18;
    const int divisor = versionBits == 0x18 ? 1 : (versionBits == 0x10 ? 2 : 4);
    h.sampleRate = kMpeg1Rates[rateIndex] / divisor;
    h.samplesPerFrame = h.mpeg1 ? 1152 : 576;
    h.mono = (b[3] >> 6) == 3;
    h.protectedByCrc = (b[1] & 1) == 0;
    if (bitrateIndex == 0)
    {
        h.freeFormat = true;
        return h;
    }
    const int kbps = h.mpeg1 ? kMpeg1Layer3Kbps[bitrateIndex] : kMpeg2Layer3Kbps[bitrateIndex];
    const int padding = (b[2] >> 1) & 1;
    h.frameBytes = (int64_t) kbps * (h.mpeg1 ? 144000 : 72000) / h.sampleRate + padding;
    h.valid = true;
    return h;
}

int mp3SideInfoBytes (const Mp3FrameHeader& h)
{
    return h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
}

int64_t id3v2TagBytes (const uint8_t* b)
{
    if (std::memcmp (b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF)
        return 0;
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;
    const int64_t body = ((int64_t) b[6] << 21) | ((int64_t) b[7] << 14) | ((int64_t) b[8] << 7) | (int64_t) b[9];
    // Version 4 may close the tag with a 10-byte footer, which its size
    // leaves out.
    const bool footer = b[3] >= 4 && (b[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

bool mp3FirstFrameLiesPastThisThreadsSearch (juce::InputStream& file)
{
    Mp3FrameWalk walk (file);
    int64_t offset = 0;
    Mp3FrameHeader header;
    return walk.next (offset, header) == Mp3FrameWalk::Step::none && walk.searchCut();
}

Mp3FrameWalk::Mp3FrameWalk (juce::InputStream& file)
    : in_ (file, kBufferBytes), searchBytes_ (juce::MessageManager::existsAndIsCurrentThread() ? kMessageThreadSearchBytes : -1)
{
    fileSize_ = in_.getTotalLength();
    // Where an APE tag's footer would be, read once: the search asks for it
    // at every header it tries.
    tailRead_ = fileSize_ >= 32 && read (fileSize_ - 32, tail_, 32);
    // The tags at the start, one after another.
    for (;;)
    {
        const auto tag = tagAt (audioStart_);
        if (tag == 0)
            break;
        audioStart_ += tag;
    }
    position_ = audioStart_;
}

bool Mp3FrameWalk::read (int64_t offset, void* dest, int count)
{
    if (offset < 0 || ! in_.setPosition (offset))
        return false;
    if (in_.read (dest, count) == count)
        return true;
    // Bytes the file holds (now: it may have been cut meanwhile) that could
    // not be read.
    if (count > 0 && offset + count <= in_.getTotalLength())
        readFailed_ = true;
    return false;
}

int64_t Mp3FrameWalk::tagAt (int64_t at)
{
    uint8_t b[10];
    if (fileSize_ - at < 10 || ! read (at, b, 10))
        return 0;
    return id3v2TagBytes (b);
}

int64_t Mp3FrameWalk::nextCandidate (int64_t from)
{
    while (fileSize_ - from >= 4)
    {
        // The bytes from `from` on, read once for every candidate among them.
        if (! (from >= scanFrom_ && from < scanFrom_ + (int64_t) scan_.size()))
        {
            scan_.resize ((size_t) std::min<int64_t> (kScanBytes, fileSize_ - from));
            if (! read (from, scan_.data(), (int) scan_.size()))
            {
                scan_.clear();
                return -1;
            }
            scanFrom_ = from;
        }
        const auto* start = scan_.data() + (from - scanFrom_);
        const auto* end = scan_.data() + scan_.size();
        const auto* found = std::find_if (start, end, [] (uint8_t b) { return b == 0xFF || b == 'I'; });
        from += found - start;
        if (found != end)
            return fileSize_ - from >= 4 ? from : -1;
    }
    return -1;
}

// True for a Xing, Info or VBRI frame (an encoder's information frame, which
// holds no audio); with `keepCount`, the frame count it declares, when it
// declares one, is kept.
bool Mp3FrameWalk::isEncoderInfoFrame (const Mp3FrameHeader& h, int64_t offset, bool keepCount)
{
    uint8_t bytes[64];
    const int count = (int) std::min<int64_t> (h.frameBytes, 64);
    if (! read (offset, bytes, count))
        return false;

    const int sideInfo = mp3SideInfoBytes (h) + (h.protectedByCrc ? 2 : 0);
    if (count >= 4 + sideInfo + 8)
    {
        const auto* tag = bytes + 4 + sideInfo;
        if (std::memcmp (tag, "Xing", 4) == 0 || std::memcmp (tag, "Info", 4) == 0)
        {
            // Flags, then (flag 1) the frame count.
            if (keepCount && count >= 4 + sideInfo + 12 && (bigEndian32 (tag + 4) & 1) != 0)
                declaredFrames_ = bigEndian32 (tag + 8);
            return true;
        }
    }

    if (count >= 40 && std::memcmp (bytes + 36, "VBRI", 4) == 0)
    {
        // Version, delay and quality, the byte count, then the frame count.
        if (keepCount && count >= 54)
            declaredFrames_ = bigEndian32 (bytes + 50);
        return true;
    }
    return false;
}

int64_t Mp3FrameWalk::followingHeader (int64_t end, int sampleRate, Mp3FrameHeader& next)
{
    uint8_t b[4 + kMostStrayBytes];
    const int count = (int) std::min<int64_t> ((int64_t) sizeof (b), fileSize_ - end);
    if (count < 4 || ! read (end, b, count))
        return -1;
    for (int gap = 0; gap + 4 <= count; ++gap)
    {
        const auto h = parseMp3FrameHeader (b + gap);
        if (h.valid && h.sampleRate == sampleRate)
        {
            next = h;
            return end + gap;
        }
    }
    return -1;
}

bool Mp3FrameWalk::runsOn (int64_t at, const Mp3FrameHeader& header, int count)
{
    auto h = header;
    for (int frame = 1;; ++frame)
    {
        const int64_t end = at + h.frameBytes;
        if (end > fileSize_)
            return false;
        Mp3FrameHeader next;
        const auto nextAt = followingHeader (end, h.sampleRate, next);
        if (nextAt < 0)
            return frame >= count && endsTheFrames (end);
        if (frame >= count)
            return true;
        at = nextAt;
        h = next;
    }
}

bool Mp3FrameWalk::endsTheFrames (int64_t end)
{
    for (int64_t at = end; at <= end + kMostStrayBytes && at <= fileSize_; ++at)
        if (at == fileSize_ || tagAt (at) > 0 || restIsOneTrailingTag (at))
            return true;
    return false;
}

int Mp3FrameWalk::framesInARow (int64_t at, const Mp3FrameHeader& header, int most, int64_t& end)
{
    auto h = header;
    for (int frame = 1;; ++frame)
    {
        end = at + h.frameBytes;
        Mp3FrameHeader next;
        const auto nextAt = end < fileSize_ ? followingHeader (end, h.sampleRate, next) : -1;
        if (nextAt < 0 || frame > most)
            return frame;
        at = nextAt;
        h = next;
    }
}

bool Mp3FrameWalk::freeFormatRunsOn (int64_t at, const uint8_t* header)
{
    // The same header but for the padding and private bits.
    const auto sameKind = [header] (const uint8_t* b)
    { return b[0] == 0xFF && b[1] == header[1] && (b[2] & 0xFC) == (header[2] & 0xFC); };

    // Looked for at the first few such headers only: bytes that look like
    // them by chance must not cost a read each.
    if (freeFormatTries_ >= kMaxFreeFormatTries)
        return false;
    ++freeFormatTries_;
    const int count = (int) std::min<int64_t> (2 * kMaxFreeFormatFrameBytes + 8, fileSize_ - at);
    std::vector<uint8_t> bytes ((size_t) count);
    if (! read (at, bytes.data(), count))
        return false;
    // A header and its side information come before the next frame.
    for (int spacing = 4 + 9; spacing + 4 <= count && spacing <= kMaxFreeFormatFrameBytes; ++spacing)
    {
        if (! sameKind (bytes.data() + spacing))
            continue;
        // The frame after it, one byte of padding more or less away.
        for (int third = 2 * spacing - 1; third <= 2 * spacing + 1; ++third)
            if ((third + 4 <= count && sameKind (bytes.data() + third)) || at + third == fileSize_)
                return true;
        return false;
    }
    return false;
}

Mp3FrameWalk::Step Mp3FrameWalk::findFirst (int64_t& offset, Mp3FrameHeader& header)
{
    int64_t tagBytes = 0; // of tags skipped on the way, which a bounded search leaves out
    for (int64_t at = position_;;)
    {
        at = nextCandidate (at);
        if (at < 0)
            return Step::none;
        if (searchBytes_ >= 0 && at - audioStart_ - tagBytes > searchBytes_)
        {
            searchCut_ = true;
            return Step::none;
        }
        if (const auto tag = tagAt (at); tag > 0)
        {
            at += tag;
            tagBytes += tag;
            continue;
        }

        uint8_t b[4];
        if (! read (at, b, 4))
            return Step::none;
        const auto h = parseMp3FrameHeader (b);
        if (h.freeFormat && freeFormatRunsOn (at, b))
            return Step::freeFormat;
        if (h.valid && runsOn (at, h, 1))
        {
            if (isEncoderInfoFrame (h, at, true))
            {
                at += h.frameBytes;
                continue;
            }
            offset = at;
            header = h;
            sampleRate_ = h.sampleRate;
            position_ = at + h.frameBytes;
            return Step::frame;
        }
        ++at;
    }
}

Mp3FrameWalk::Step Mp3FrameWalk::searchOn (int64_t& offset, Mp3FrameHeader& header)
{
    if (restIsOneTrailingTag (position_))
        return Step::end;
    for (int64_t at = position_;;)
    {
        at = nextCandidate (at);
        if (at < 0)
            return Step::end;
        if (const auto tag = tagAt (at); tag > 0)
        {
            at += tag;
            continue;
        }

        uint8_t b[4];
        if (! read (at, b, 4))
            return Step::end;
        const auto h = parseMp3FrameHeader (b);
        if (h.valid && h.sampleRate == sampleRate_ && runsOn (at, h, 1))
        {
            // The information frame of a second file joined on holds no
            // audio either.
            if (isEncoderInfoFrame (h, at, false))
            {
                skipped_ = true;
                at += h.frameBytes;
                continue;
            }
            offset = at;
            header = h;
            position_ = at + h.frameBytes;
            skipped_ = true;
            return Step::frame;
        }
        if (h.valid && h.sampleRate != sampleRate_ && runsOn (at, h, kOtherRateFrames))
        {
            // A run of frames of another rate: a stub passed over, unless
            // there are more such frames than a stub holds.
            // (A walk taken back to a place before a stub it passed meets
            // the stub again: it is counted once.)
            int64_t runEnd = 0;
            const int frames = framesInARow (at, h, kMostStrayOtherRateFrames, runEnd);
            if (std::find (otherRateRuns_.begin(), otherRateRuns_.end(), at) == otherRateRuns_.end())
            {
                otherRateRuns_.push_back (at);
                otherRateFrames_ += frames;
            }
            if (otherRateFrames_ > kMostStrayOtherRateFrames)
            {
                offset = at;
                header = h;
                return Step::otherRate;
            }
            skipped_ = true;
            at = runEnd;
            continue;
        }
        ++at;
    }
}

Mp3FrameWalk::Step Mp3FrameWalk::next (int64_t& offset, Mp3FrameHeader& header)
{
    if (sampleRate_ == 0)
        return findFirst (offset, header);
    if (fileSize_ - position_ < 4)
        return Step::end;

    uint8_t b[4];
    if (! read (position_, b, 4))
        return Step::end;
    const auto h = parseMp3FrameHeader (b);
    if (! h.valid || h.sampleRate != sampleRate_)
        return searchOn (offset, header);
    if (h.frameBytes > fileSize_ - position_)
        return Step::cutShort;

    offset = position_;
    header = h;
    position_ += h.frameBytes;
    return Step::frame;
}

bool Mp3FrameWalk::restIsOneTrailingTag (int64_t from)
{
    const int64_t rest = fileSize_ - from;

    if (rest == 128)
    {
        char tag[3];
        if (read (from, tag, 3) && std::memcmp (tag, "TAG", 3) == 0)
            return true;
    }

    if (rest >= 32 && tailRead_)
    {
        const auto* footer = tail_;
        if (std::memcmp (footer, "APETAGEX", 8) == 0)
        {
            const int64_t tagSize = (int64_t) footer[12] | ((int64_t) footer[13] << 8) | ((int64_t) footer[14] << 16)
                                    | ((int64_t) footer[15] << 24);
            if (tagSize >= 32 && tagSize <= kMaxApeTagBytes && tagSize == rest)
                return true;
        }
    }

    return false;
}
} // namespace plinova

#include "engine/Mp3FrameWalk.h"

#include <algorithm>
#include <cstring>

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

int mp3SideInfoBytes (const Mp3FrameHeader& h)
{
    return h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
}

Mp3FrameWalk::Mp3FrameWalk (juce::InputStream& file) : in_ (file, kBufferBytes)
{
    fileSize_ = in_.getTotalLength();
    uint8_t id3[10];
    if (read (0, id3, 10) && std::memcmp (id3, "ID3", 3) == 0)
    {
        const int64_t tagSize = ((int64_t) (id3[6] & 0x7F) << 21) | ((int64_t) (id3[7] & 0x7F) << 14)
                                | ((int64_t) (id3[8] & 0x7F) << 7) | (int64_t) (id3[9] & 0x7F);
        audioStart_ = 10 + tagSize;
    }
    position_ = audioStart_;
}

bool Mp3FrameWalk::read (int64_t offset, void* dest, int count)
{
    if (! in_.setPosition (offset))
        return false;
    return in_.read (dest, count) == count;
}

// True for a Xing, Info or VBRI frame (an encoder's information frame, which
// holds no audio); the frame count it declares, when it declares one, is
// kept.
bool Mp3FrameWalk::isEncoderInfoFrame (const Mp3FrameHeader& h, int64_t offset)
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
            if (count >= 4 + sideInfo + 12 && (bigEndian32 (tag + 4) & 1) != 0)
                declaredFrames_ = bigEndian32 (tag + 8);
            return true;
        }
    }

    if (count >= 40 && std::memcmp (bytes + 36, "VBRI", 4) == 0)
    {
        // Version, delay and quality, the byte count, then the frame count.
        if (count >= 54)
            declaredFrames_ = bigEndian32 (bytes + 50);
        return true;
    }
    return false;
}

Mp3FrameWalk::Step Mp3FrameWalk::next (int64_t& offset, Mp3FrameHeader& header)
{
    const bool first = sampleRate_ == 0;
    if (first && fileSize_ - position_ < 4)
        return Step::none;

    for (;;)
    {
        if (first && position_ - audioStart_ > kMaxSyncSearchBytes)
            return Step::none;

        uint8_t bytes[4];
        if (! read (position_, bytes, 4))
            return Step::end;

        const auto h = parseMp3FrameHeader (bytes);
        if (! h.valid || h.frameBytes <= 4)
        {
            if (! first)
                return Step::end;
            ++position_;
            continue;
        }

        if (h.frameBytes > fileSize_ - position_)
            return first ? Step::none : Step::cutShort;

        if (! first && h.sampleRate != sampleRate_)
            return Step::otherRate;

        if (first && isEncoderInfoFrame (h, position_))
        {
            position_ += h.frameBytes;
            continue;
        }

        offset = position_;
        header = h;
        sampleRate_ = h.sampleRate;
        position_ += h.frameBytes;
        return Step::frame;
    }
}

bool Mp3FrameWalk::restIsOneTrailingTag()
{
    const int64_t rest = fileSize_ - position_;

    if (rest == 128)
    {
        char tag[3];
        if (read (position_, tag, 3) && std::memcmp (tag, "TAG", 3) == 0)
            return true;
    }

    if (rest >= 32)
    {
        uint8_t footer[32];
        if (read (fileSize_ - 32, footer, 32) && std::memcmp (footer, "APETAGEX", 8) == 0)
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

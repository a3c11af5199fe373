#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// What the four bytes of an MPEG audio Layer III frame header say (ISO/IEC
// 11172-3 and 13818-3); `valid` false when they are no such header.
struct Mp3FrameHeader
{
    bool valid = false;
    bool mpeg1 = false;
    bool mono = false;
    bool protectedByCrc = false;
    int sampleRate = 0;
    int samplesPerFrame = 0;
    int64_t frameBytes = 0;
};

Mp3FrameHeader parseMp3FrameHeader (const uint8_t* b);

// The bytes of a frame's side information (after the header and its CRC).
int mp3SideInfoBytes (const Mp3FrameHeader& header);

// The audio frames of an MP3 file, one after another from its start, as
// probeMp3Length counts them: the audio starts after one ID3v2 tag at the
// very start; the first frame header is looked for byte by byte within the
// first mebibyte; an encoder information frame (Xing, Info, VBRI) before the
// first audio frame is skipped, as metadata; then each frame follows on from
// the one before, up to the first bytes that are no frame header. Reads the
// stream (the caller's, kept alive meanwhile) through a buffer of 64 KiB,
// at the places it names, from the start of the file.
class Mp3FrameWalk
{
public:
    explicit Mp3FrameWalk (juce::InputStream& file);

    enum class Step
    {
        frame,     // an audio frame: the offset and header given say where it lies and what it is
        end,       // no more frames: what follows is no frame header, or fewer than 4 bytes
        cutShort,  // the next frame runs past the end of the file
        otherRate, // the next frame has another sample rate than the frames before it
        none       // no audio frame at all: none in the first mebibyte, or the first runs past the end
    };

    Step next (int64_t& offset, Mp3FrameHeader& header);

    // Goes on from the audio frame at `offset`, one this walk gave before.
    void continueAt (int64_t offset) noexcept { position_ = offset; }

    // Reads `count` bytes at `offset`; false when they cannot all be read.
    bool read (int64_t offset, void* dest, int count);

    int64_t fileSize() const noexcept { return fileSize_; }
    // Past the last frame given (after `end`: where the frames end).
    int64_t position() const noexcept { return position_; }
    // The frame count the skipped encoder information frame declares; -1
    // when it declares none or there was no such frame.
    int64_t declaredFrames() const noexcept { return declaredFrames_; }

    // True when the bytes from position() to the end of the file are exactly
    // one trailing tag: a 128-byte ID3v1 tag, or an APE tag without header
    // whose size covers them.
    bool restIsOneTrailingTag();

private:
    bool isEncoderInfoFrame (const Mp3FrameHeader& header, int64_t offset);

    juce::BufferedInputStream in_;
    int64_t fileSize_ = 0;
    int64_t audioStart_ = 0;
    int64_t position_ = 0;
    int64_t declaredFrames_ = -1;
    int sampleRate_ = 0; // of the frames given; 0 before the first
};
} // namespace plinova

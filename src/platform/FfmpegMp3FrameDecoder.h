#pragma once

#include <cstdint>
#include <memory>

namespace plinova
{
// A decoder of MPEG audio Layer III frames handed to it one at a time, backed
// by FFmpeg's MP3 decoder (32-bit float output). It keeps what a frame
// leaves for the frames after it (the bit reservoir, the overlap of its
// transforms), so a frame decodes as it should only after the frames before
// it; restart() forgets them, as at the start of a file.
//
// One thread at a time; no locks.
class FfmpegMp3FrameDecoder
{
public:
    FfmpegMp3FrameDecoder();
    ~FfmpegMp3FrameDecoder();

    FfmpegMp3FrameDecoder (const FfmpegMp3FrameDecoder&) = delete;
    FfmpegMp3FrameDecoder& operator= (const FfmpegMp3FrameDecoder&) = delete;

    // True when the decoder opened (and its last restart succeeded).
    bool isOpen() const noexcept;

    // A fresh decoder: the next frame decodes as the first of a file.
    bool restart();

    // Decodes one whole frame (`bytes`, its header included) into `channels`
    // (planar, `numChannels` of them with room for `capacity` samples each;
    // a channel the frame lacks gets its last channel again). Returns the
    // samples per channel it gave: 0 when the decoder made nothing of the
    // frame (as when the frames it draws on were not decoded), -1 when the
    // decoder failed.
    int decode (const uint8_t* bytes, int size, float* const* channels, int numChannels, int capacity);

private:
    struct State;
    std::unique_ptr<State> state_;
};
} // namespace plinova

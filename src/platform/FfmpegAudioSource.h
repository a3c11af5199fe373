#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace plinova
{
// A decoder of the first audio stream of a media container (MP4/M4A/M4B,
// ADTS AAC, ...), backed by FFmpeg and read through a juce::InputStream that
// the caller keeps alive (and does not touch) while the source exists.
//
// It delivers interleaved 32-bit float frames at the file's own rate and
// channel count, in blocks as the decoder produces them; the length comes from
// the container's duration. A seek is exact to the frame: the block that
// follows it starts at the wanted frame (the source seeks to an earlier key
// point and decodes forward, discarding what comes before), and it holds
// what reading on from the start gives there: where the container can seek,
// the audio is decoded in runs of a fixed length, each by a fresh decoder
// started at the same packet before it, however the run is reached.
//
// One thread at a time; no locks.
class FfmpegAudioSource
{
public:
    explicit FfmpegAudioSource (juce::InputStream& input);
    ~FfmpegAudioSource();

    FfmpegAudioSource (const FfmpegAudioSource&) = delete;
    FfmpegAudioSource& operator= (const FfmpegAudioSource&) = delete;

    // True when a decodable audio stream was found and the decoder opened.
    bool isOpen() const noexcept;

    int getNumChannels() const noexcept;
    int getSampleRate() const noexcept;

    // The container's duration in 100-ns units; 0 when it declares none.
    uint64_t getDurationHns() const noexcept;

    enum class BlockResult
    {
        block,       // a block was decoded
        endOfStream, // no more audio
        failed       // demuxing or decoding failed
    };

    // Decodes the next block into `interleaved` (frames x channels floats;
    // the vector is resized as needed). `startFrame` receives the block's
    // position in frames from the start of the audio.
    BlockResult readBlock (juce::MemoryBlock& interleaved, int& frames, int64_t& startFrame);

    // Positions the source so that the next block starts exactly at `frame`.
    bool seekToFrame (int64_t frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};
} // namespace plinova

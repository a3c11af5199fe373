#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// Where a decoder of a stream without an index of its packets (raw ADTS)
// starts: the byte offset of the packet it is given first, and the frame of
// the audio that packet's samples begin at.
struct FfmpegStreamPlace
{
    int64_t byteOffset = 0;
    int64_t frame = 0;
};

// What a decode of such a stream from its start found: where the decoder of
// each run starts (places[r] for run r, the first at the stream's start), and
// the frames its packets decode to, up to where the stream ends, or up to
// where a walk of it ended before that.
struct FfmpegStreamWalk
{
    // How the walk ended.
    enum class End
    {
        whole,      // at the stream's end: `frames` is its length
        workRanOut, // it did all the work it was given, short of the end
        stopped     // its thread was asked to stop
    };

    std::vector<FfmpegStreamPlace> places;
    // The stream's length when whole; else the frames decoded before the
    // walk ended (the stream holds at least so many).
    int64_t frames = 0;
    // The packets the walk decoded, those of the walk it took up included.
    int64_t work = 0;
    End end = End::whole;

    bool isWhole() const noexcept { return end == End::whole; }
};

// A decoder of the first audio stream of a media container (MP4/M4A/M4B,
// ADTS AAC, ...), backed by FFmpeg and read through a juce::InputStream that
// the caller keeps alive (and does not touch) while the source exists.
//
// It delivers interleaved 32-bit float frames at the file's own rate and
// channel count, in blocks as the decoder produces them. A seek is exact to
// the frame: the block that follows it starts at the wanted frame (the source
// seeks to an earlier packet and decodes forward, discarding what comes
// before), and it holds what reading on from the start gives there: the
// audio is decoded in runs of a fixed length, each by a fresh decoder started
// at the same packet before it, however the run is reached.
//
// In an MP4 container the packets' places and times come from its sample
// tables, and the length from its duration. A raw ADTS stream has neither:
// its packets are cut as FFmpeg's own reading cuts them (its demuxer, which
// steps over bytes that are no frame, then its parser), and only what they
// decode to counts. A frame the decoder makes nothing of (a bare header,
// bytes that only looked like a frame) holds no audio and no time. Frames are
// numbered by the samples the decode gave before them, and the places runs
// start at are noted as the decode passes them, so a stream is decoded from
// the last place known before a read. Its length is known once a decode
// reached its end (walkToEnd, or any read that got there).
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

    // The container's duration in 100-ns units; 0 when it declares none (a
    // raw ADTS stream declares none: countedFrames()).
    uint64_t getDurationHns() const noexcept;

    // True for a raw ADTS stream whose end no decode has reached yet: its
    // length is not known.
    bool lengthIsEstimate() const noexcept;

    // For a raw ADTS stream whose end a decode reached: the frames its
    // packets decode to. -1 otherwise.
    int64_t countedFrames() const noexcept;

    // Decodes a raw ADTS stream on from the last place known to its end,
    // dropping the samples, so that its length is counted and every place
    // is known. Its cost grows with the file: never for the message thread.
    // Bounded: at most `maxWork` packets are decoded in all (those of a walk
    // taken up with useWalk counted; below 0, no bound), and `shouldStop`,
    // when given, is asked every few dozen packets whether to stop. True when
    // the end is known (at once for a container); a walk that ended short of
    // it for its work or a stop leaves walk() as far as it came, one that
    // could not read the stream on leaves none. The next block needs a seek
    // first.
    bool walkToEnd (int64_t maxWork = -1, const std::function<bool()>& shouldStop = {});

    // What the decodes of a raw ADTS stream found: once one reached its end,
    // the whole walk; after a walkToEnd that ended short of it for its work
    // or a stop, the walk as far as it came (`end` says which). Null before
    // either, after a walk that failed, and for a container.
    std::shared_ptr<const FfmpegStreamWalk> walk() const;

    // The walk of the same bytes made before (by another source of the same
    // file): its places and its work, and its length where it is whole, for
    // the reads (and a walk, which takes it up from its last place) from now
    // on.
    void useWalk (const FfmpegStreamWalk& walk);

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

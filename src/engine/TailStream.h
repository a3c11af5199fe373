#pragma once

#include "engine/WakeSignal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace plinova
{
// The rest of a cue after its hot-start head, decoded ahead from the cue's
// file into a ring that one voice drains: two channels at the head's rate,
// frame 0 being the first frame after the head. A voice that plays its head
// to the end before the cue's full buffer has arrived goes on from here, and
// a cue too long to hold whole plays from here to its end.
//
// A looped cue's stream goes round: at the end of the cue's rest the writer
// marks the end of a lap and writes the rest again from the head's end, and
// the voice, once it has read up to that mark, plays its head once more from
// memory and then the next lap.
//
// One writer (the streamer's fill thread) and one reader (the audio thread).
// Neither side locks, allocates or waits.
//
// `holders` counts who may still read the stream, as activeVoices does for a
// buffer: the trigger command from the moment it is posted, then the voice
// that took it over. The streamer frees a stream only once its count is 0.
class TailStream
{
public:
    // capacityFrames is rounded up to a power of two (at least 1024); `rate`
    // is the rate of the head the stream follows.
    TailStream (int capacityFrames, double rate);

    TailStream (const TailStream&) = delete;
    TailStream& operator= (const TailStream&) = delete;

    // ---- the reader (audio thread) ----------------------------------------
    // Copies at most `frames` of the frames written and not yet read into
    // left and right, never past a lap's end; answers how many. Wakes the
    // writer when the ring runs below half full.
    int read (float* left, float* right, int frames) noexcept;
    // Every frame of a lap is read: the cue's pass ends here.
    bool atLapEnd() const noexcept;
    // Goes past the lap's end: the next read gives the next lap.
    void passLapEnd() noexcept;
    // The writer has ended the stream and every frame of it has been read.
    bool isOver() const noexcept;
    // Counts one underrun: the voice wanted frames that were not there yet.
    void noteUnderrun() noexcept { underruns_.fetch_add (1, std::memory_order_relaxed); }
    // The voice that takes a stream opened before its head was known tells
    // how many frames the head holds: the stream starts after them.
    void startAfter (int64_t headFrames) noexcept;

    // ---- the writer ----------------------------------------------------------
    int capacity() const noexcept { return (int) capacity_; }
    // Room for this many more frames.
    int freeFrames() const noexcept;
    // Appends `frames` frames (at most freeFrames()).
    void write (const float* left, const float* right, int frames) noexcept;
    // No frame follows the ones written; `failed` when the file could not be
    // read on to its end.
    void end (bool failed) noexcept;
    // The frames written so far end a lap. False while the reader has not
    // passed the end of the lap before (one is marked at a time): the writer
    // waits then.
    bool endLap() noexcept;
    // Woken by the reader when the ring wants more.
    void setRefillWake (WakeSignal* wake) noexcept { refillWake_ = wake; }

    // ---- the message thread, before the stream is handed to a command -------
    // The frames over which audio decoded elsewhere (a planner's full region)
    // takes a voice off this stream: a crossfade, as a hand-off onto a full
    // buffer makes, since the two decodes may differ by a little. 0: the
    // engine's default hand-off crossfade.
    void setTakeoverCrossfade (int frames) noexcept { takeoverCrossfade_ = std::max (0, frames); }
    int takeoverCrossfade() const noexcept { return takeoverCrossfade_; }

    // ---- the message thread before the command, then the voice -------------
    // Whether the stream goes round at the end of the cue's rest (the cue
    // loops). The voice sets it at every block: a cue's loop may be turned on
    // or off while it plays.
    void setLooping (bool looping) noexcept { looping_.store (looping, std::memory_order_relaxed); }

    // ---- any thread ----------------------------------------------------------
    std::atomic<int32_t> holders { 0 };
    bool isLooping() const noexcept { return looping_.load (std::memory_order_relaxed); }
    // A lap's end is marked and the reader has not passed it yet.
    bool isLapEndMarked() const noexcept { return lapEnd_.load (std::memory_order_acquire) >= 0; }
    double rate() const noexcept { return rate_; }
    // The head frames the stream starts after; -1 while not known.
    int64_t headFrames() const noexcept { return headFrames_.load (std::memory_order_acquire); }
    bool isEnded() const noexcept { return ended_.load (std::memory_order_acquire); }
    bool hasFailed() const noexcept { return failed_.load (std::memory_order_acquire); }
    int64_t framesWritten() const noexcept { return written_.load (std::memory_order_acquire); }
    int64_t framesRead() const noexcept { return read_.load (std::memory_order_acquire); }
    uint32_t underruns() const noexcept { return underruns_.load (std::memory_order_relaxed); }

    // Gives back one count on `holders` (a command or voice done with it).
    static void release (TailStream* stream) noexcept
    {
        if (stream != nullptr)
            stream->holders.fetch_sub (1, std::memory_order_acq_rel);
    }

private:
    double rate_ = 0.0;
    std::atomic<int64_t> headFrames_ { -1 };
    int64_t capacity_ = 0;
    int64_t mask_ = 0;
    std::unique_ptr<float[]> left_, right_;
    alignas (64) std::atomic<int64_t> written_ { 0 };
    alignas (64) std::atomic<int64_t> read_ { 0 };
    std::atomic<int64_t> lapEnd_ { -1 }; // the frame count a lap ends at; -1: none marked
    std::atomic<bool> looping_ { false };
    std::atomic<bool> ended_ { false };
    std::atomic<bool> failed_ { false };
    std::atomic<uint32_t> underruns_ { 0 };
    WakeSignal* refillWake_ = nullptr;
    int takeoverCrossfade_ = 0;
};
} // namespace plinova

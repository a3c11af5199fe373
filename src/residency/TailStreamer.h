#pragma once

#include "engine/TailStream.h"
#include "engine/WakeSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
struct SampleBuffer;

// The streams that carry a pressed cue on from the end of its hot-start head
// (TailStream): one fill thread opens each cue's file, decodes it from the
// head's own start in the file exactly as the head was decoded, drops the
// frames the head holds and keeps the stream's ring topped up from there to
// the cue's trim end. So a voice whose full buffer is late, or a cue too long
// to hold whole, plays on without a gap.
//
// A stream is freed by the fill thread once nobody holds it (its command was
// dropped or refused, or its voice let go of it).
class TailStreamer : private juce::Thread
{
public:
    // About 2.7 s at 48 kHz: a quarter of a megabyte a channel.
    static constexpr int ringFrames = 1 << 17;
    // Frames decoded for one stream before the next gets its turn.
    static constexpr int fillFrames = 8192;

    TailStreamer();
    ~TailStreamer() override;

    TailStreamer (const TailStreamer&) = delete;
    TailStreamer& operator= (const TailStreamer&) = delete;

    // Message thread. The stream of `file` from the end of `head` (at the
    // head's rate), from the trim start of the cue to its trim end
    // (trimEndMs < 0: the end of the file). The caller holds one count on
    // it (for its trigger command). Null when `head` is no head.
    TailStream* open (const juce::File& file, const SampleBuffer& head, int trimStartMs, int trimEndMs);
    // Message thread. As above for a head not in hand yet (a planner's, at
    // `rate`): the stream is filled once the voice that takes it tells its
    // head's length (TailStream::startAfter).
    TailStream* openAfterHead (const juce::File& file, double rate, int trimStartMs, int trimEndMs);

    // Streams not yet freed (any thread).
    int openCount() const;
    // Every stream in use holds at least `frames` frames not yet played (or
    // a full ring), or has ended: what a clocked test waits for before it
    // plays on, so that it plays no faster than the streams are filled.
    bool isCaughtUp (int frames) const;

    // Tests: called on the fill thread before each turn of filling; while it
    // answers false the streams are not filled (a machine too busy to keep
    // up).
    void setFillGate (std::function<bool()> gate);

private:
    struct Job;

    void run() override;
    // Opens the job's file and moves past the head; false when it cannot be read.
    bool openJob (Job& job);
    // One turn of filling for the job; true when it wrote anything.
    bool fillJob (Job& job);

    std::unique_ptr<juce::AudioFormatManager> formats_; // fill thread only
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Job>> incoming_; // under mutex_
    std::vector<const TailStream*> live_;        // under mutex_: every stream not yet freed
    std::function<bool()> fillGate_;             // under mutex_
    std::vector<std::unique_ptr<Job>> jobs_;     // fill thread only
    std::vector<float> scratch_;                 // fill thread only
    WakeSignal wake_;
};
} // namespace plinova

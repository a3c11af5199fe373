#pragma once

#include "engine/TailStream.h"
#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace plinova
{
struct SampleBuffer;

// The streams that carry a pressed cue on from the end of its hot-start head
// (TailStream). Each stream has a fill thread of its own: it opens the cue's
// file, decodes it from the head's own start in the file exactly as the head
// was decoded, drops the frames the head holds and keeps the stream's ring
// topped up from there to the cue's trim end. So a voice whose full buffer is
// late, or a cue too long to hold whole, plays on without a gap, and a file
// whose reads stall (a network share that hangs) holds up only its own cue.
// The stream of a looped cue reads the rest again for each pass, until its
// voice goes over to the full buffer.
//
// A file cut short while it streams (the path still names the file, and it
// is shorter than when it was opened) ends its stream where the file now
// ends, with one log line; the voice then ends there too.
//
// A stream's thread ends, closing the file, once nobody holds the stream (its
// command was dropped or refused, or its voice let go of it); the stream is
// freed at the next open or at the streamer's end.
class TailStreamer
{
public:
    // About 2.7 s at 48 kHz: a quarter of a megabyte a channel.
    static constexpr int ringFrames = 1 << 17;
    // Frames decoded in one step of filling.
    static constexpr int fillFrames = 8192;
    // How long the streamer's end waits for the thread of a stream whose read
    // stalls before it leaves that thread to end on its own.
    static constexpr int stalledThreadWaitMs = 2000;

    TailStreamer();
    // As stopWithin, with stalledThreadWaitMs.
    ~TailStreamer();

    // Ends every stream: asks each thread to stop and waits for them, at
    // most `timeoutMs` in all. False when one still runs then (its read
    // stalls): it is left to end on its own, holding its stream, and says
    // nothing more.
    bool stopWithin (int timeoutMs);

    TailStreamer (const TailStreamer&) = delete;
    TailStreamer& operator= (const TailStreamer&) = delete;

    // Message thread. The stream of `file` from the end of `head` (at the
    // head's rate), from the trim start of the cue to its trim end
    // (trimEndMs < 0: the end of the file). The caller holds one count on
    // it (for its trigger command). Null when `head` is no head or no thread
    // could be started for the stream. The stream of a `looped` cue goes
    // round: at the cue's end it marks a lap's end and reads the rest after
    // the head again, once the voice has passed the lap's end before.
    TailStream* open (const juce::File& file, const SampleBuffer& head, int trimStartMs, int trimEndMs, bool looped = false);
    // Message thread. As above for a head not in hand yet (a planner's, at
    // `rate`): the stream is filled once the voice that takes it tells its
    // head's length (TailStream::startAfter).
    TailStream* openAfterHead (const juce::File& file, double rate, int trimStartMs, int trimEndMs, bool looped = false);

    // Streams whose thread has not ended yet (any thread).
    int openCount() const;
    // Every stream in use (only those of `only`, when given) holds at least
    // `frames` frames not yet played (or a full ring), or has ended, or has
    // a lap's end marked that its voice has not reached (the voice needs
    // nothing more of it until it has played its head again): what a
    // clocked test waits for before it plays on, so that it plays no faster
    // than the streams are filled.
    bool isCaughtUp (int frames, const juce::File& only = {}) const;

    // Tests: called on a stream's fill thread before each step of filling;
    // while it answers false the stream is not filled (a machine too busy to
    // keep up).
    void setFillGate (std::function<bool()> gate);
    // Tests: called on a stream's fill thread before it opens its file and
    // before each read of it, with the file: it may hold the thread there (a
    // read that stalls) or change the file.
    void setReadHook (std::function<void (const juce::File&)> hook);

private:
    struct Hooks;
    struct Job;

    std::shared_ptr<Hooks> hooks_;
    mutable std::mutex mutex_;
    // Each stream's thread; one that has ended is joined and its stream
    // freed at the next open.
    EndSignalledThreads<Job> running_; // under mutex_
};
} // namespace plinova

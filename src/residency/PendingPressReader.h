#pragma once

#include "engine/SampleBuffer.h"
#include "platform/JoiningThreadPool.h"
#include "platform/OpenedRegularFile.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace plinova
{
// Reads the head of a press whose trim start lies further into a FLAC file
// than a press may read on the message thread (HeadLengthWalk::forPress: a
// file not walked that far yet, whose frames are read from its start, since
// their own numbers are not trusted).
//
// The read waits, on a thread of its own, for the one walk of the file
// (FlacWalkCache) to come past the trim start, and then decodes the head as
// a press does, from the walk's place before it. Nothing walks the file a
// second time for it: a walk under way (a duration probe's, a whole decode's)
// is waited for, and where none runs one is started here. That walk goes on
// to the file's end and is kept, for the stream that carries the cue on past
// its head, the later presses and the whole decode of the file.
//
// Requests and results belong to the message thread; results come back there
// through onResult, in the order the reads ended. A read that is cancelled
// delivers nothing.
class PendingPressReader : private juce::AsyncUpdater
{
public:
    struct Request
    {
        uint64_t press = 0; // the caller's token for the press, returned as given
        int32_t cartId = 0;
        juce::File file;
        double rate = 0.0; // the device rate the head is made at
        int maxHeadFrames = 0;
        int trimStartMs = 0;
        int trimEndMs = -1; // -1: none
    };

    struct Result
    {
        Request request;
        std::unique_ptr<SampleBuffer> head; // null when it could not be read
        juce::String failure;              // then why, in words for the operator
        bool fileChanged = false;          // then for this: the file changed while it was read (it may be fine)
        double waitedMs = 0.0;             // from the request to the head
    };

    // Reads run beside each other up to this many; the walks they start, up
    // to kWalkThreads (more would only share the same cores).
    static constexpr int kReadThreads = 4;
    static constexpr int kWalkThreads = 2;

    PendingPressReader();
    ~PendingPressReader() override;

    PendingPressReader (const PendingPressReader&) = delete;
    PendingPressReader& operator= (const PendingPressReader&) = delete;

    // Called on the message thread once per read that was not cancelled.
    std::function<void (Result&&)> onResult;

    // Message thread. Starts the read.
    void read (const Request& request);
    // Message thread. The press's read stops (a running one at its next look)
    // and its result is not delivered. The walk it started goes on.
    void cancel (uint64_t press);
    // Message thread. The same for every read.
    void cancelAll();
    // At the program's end: every read and walk is asked to stop and waited
    // for, at most `timeoutMs` in all. False when one still runs then (stuck
    // in the read of a file on a share that no longer answers).
    bool stopJobsWithin (int timeoutMs);

    // Reads and walks queued or running.
    int pendingJobs() const;
    // No read or walk queued or running, and no result waiting for the
    // message thread.
    bool isIdle() const;

private:
    class ReadJob;
    class WalkJob;

    // Starts a walk of the open file (named `name`, known by `identity`)
    // unless one started here walks it.
    void startWalk (const OpenedRegularFile& file, const juce::File& name, const OpenedFileIdentity& identity);
    // A walk started here walks the file.
    bool isWalking (const OpenedFileIdentity& file) const;
    void walkEnded (const OpenedFileIdentity& file);
    void post (Result&& result);
    void handleAsyncUpdate() override;

    JoiningThreadPool reads_ { kReadThreads };
    JoiningThreadPool walks_ { kWalkThreads };
    mutable std::mutex mutex_;
    std::deque<Result> results_;          // under mutex_
    std::set<OpenedFileIdentity> walking_; // under mutex_
    std::set<uint64_t> live_;               // presses read and not cancelled; message thread
};
} // namespace plinova

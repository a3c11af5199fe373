#pragma once

#include "engine/KeptWalks.h"
#include "platform/FfmpegAudioSource.h"
#include "platform/OpenedRegularFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace plinova
{
// The walks of raw ADTS files made by this process (FfmpegStreamWalk: the
// frames a decode to the end counted, and the places its runs start at), by
// the identity of the open file they were made of (OpenedFileIdentity, its
// change time with it: a file rewritten in place is walked anew). A file is
// walked once however many readers open it: one that asks while another
// thread walks it waits for that walk instead of making its own.
//
// A walk is bounded in its work (aacWalkWork) and ends when its thread is
// asked to stop (walkerAskedToStop). One that ran out of its work is as far
// as the file is walked: its places serve readers, and nothing says where
// the frames end (the readers play on to where they do). One that was
// stopped is kept for the next walk of the file to take up from its last
// place; one that could not read the stream on leaves nothing, and the next
// walk of the file starts afresh. Bounded in entries and in the places held;
// the walks used least lately go first. Any thread.
class AacWalkCache
{
public:
    using Key = OpenedFileIdentity;
    // Makes the file's walk, taking up the one given (null: from the start);
    // null when none could be made.
    using Walker = std::function<std::shared_ptr<const FfmpegStreamWalk> (std::shared_ptr<const FfmpegStreamWalk> from)>;

    static AacWalkCache& instance();

    // The walk kept for the file, whole or not; null when there is none.
    std::shared_ptr<const FfmpegStreamWalk> find (const Key& key);

    // The walk kept for the file when it is as far as the file is walked
    // (whole, or ended for its work); else the one another thread is making,
    // waited for (until the waiting thread is asked to stop: then what is
    // kept, if anything), or, where that one made none, the one made here;
    // else the one `walk` makes here, taking up a walk that was stopped, and
    // kept. The message thread waits for no walk: it has what is kept. Null
    // when none is known.
    std::shared_ptr<const FfmpegStreamWalk> findOrWalk (const Key& key, const Walker& walk);

    // Whether the thread, or the pool job it runs, was asked to stop: a walk
    // on it then ends, and a wait for one.
    static bool walkerAskedToStop();

    // Callers waiting now for a walk under way.
    int waitingForWalks() const noexcept { return waiting_.load(); }

    // Tests: called on the walking thread each time a walk of a file begins,
    // before its first packet (a test holds the walk there).
    void setWalkStartHook (std::function<void()> hook);

    static constexpr size_t maxEntries = 256;
    // 16 MiB of places: a two-hour stream at 48 kHz has about 2,700.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    std::mutex mutex_;
    std::condition_variable walked_;
    KeptWalks<FfmpegStreamWalk> walks_ { maxEntries, maxPlaces };
    std::set<Key> walking_; // files a thread walks now
    std::atomic<int> waiting_ { 0 };
    std::mutex hookMutex_;
    std::function<void()> walkStartHook_;
};

// The packets a walk of a raw ADTS stream of `fileBytes` bytes at
// `sampleRate` may decode (each costs a decode, whatever its size): two hours
// of packets at the stream's rate, which counts any real stream of that
// length whole however small its packets (a silent stretch makes packets of
// a few bytes), and one for each 64 bytes of the file, which counts whole a
// real stream of any length at the lowest bit rates AAC is put to (HE-AAC
// speech at 8 kbit/s takes 40 bytes a packet and more). A file of packets
// smaller than that runs out of it: its walk costs in step with its size.
int64_t aacWalkWork (int64_t fileBytes, double sampleRate) noexcept;
// Tests: the two hours' part in force, in packets (0 puts the program's back).
void setAacWalkBaseWork (int64_t packets) noexcept;
} // namespace plinova

/*
 * Lets tests script what the planner's services answer and look at what was asked of them. A test
 * registers media with the decoder, which hands out a session per opened region; each session read
 * passes the media's gate, if it has one, and then writes frame numbers as samples. State that the
 * test and the planner's threads share sits behind a mutex or in an atomic, and accessors return
 * copies, so a test can look while work goes on. Gates and decoders are not owned by the sessions
 * that use them and must outlive them.
 */
#pragma once

#include "common/TestSupport.h"

// Stand-ins for the planner's services: a decoder that produces ramps (the
// value of every sample is its source frame number, so tests can check
// exactly which frames landed where), a topology and heat that tests set,
// host memory figures, metadata that is always found and a listener that
// records what it hears.

#include "residency/IDecoderService.h"
#include "residency/IHeatProvider.h"
#include "residency/IHostInfo.h"
#include "residency/IMetaSource.h"
#include "residency/IPlannerListener.h"
#include "residency/ITopologySource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace plinova::test
{
// Holds readers back until opened.
class Gate
{
public:
    // Holds back only readers that arrive from now on or have not yet woken from an earlier
    // opening; one that is past the gate carries on.
    void close()
    {
        std::lock_guard lock (mutex_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard lock (mutex_);
            open_ = true;
        }
        // Notified after the lock is released, so woken readers do not run straight into a held
        // mutex, and to all, since several may wait.
        cv_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock (mutex_);
        // Counted even when the gate is open, but then the lock is held throughout, so waiting()
        // never sees it.
        ++waiting_;
        // The condition is checked again on each wake-up, which covers spurious ones.
        cv_.wait (lock, [this] { return open_; });
        --waiting_;
    }
    int waiting()
    {
        std::lock_guard lock (mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

class RampDecoder final : public IDecoderService
{
public:
    // Tests fill this by position, as in { frames, false, false, &gate }, so the order of the
    // fields matters.
    struct Media
    {
        int64_t sourceFrames = 0;   // frames the source really has
        bool failOpen = false;
        bool failRead = false;
        Gate* gate = nullptr;       // every read passes it first
    };

    // The region as requested, before it is cut to the source's length.
    struct Open
    {
        uint64_t mediaRef;
        int64_t start;
        int64_t frames;
    };

    explicit RampDecoder (int32_t channels) : channels_ (channels) {}

    void addMedia (uint64_t mediaRef, Media media)
    {
        std::lock_guard lock (mutex_);
        // Replaces an earlier entry; sessions already open keep the copy they were made with.
        media_[mediaRef] = media;
    }

    std::vector<Open> opens()
    {
        std::lock_guard lock (mutex_);
        return opens_;
    }

    // Matches on media and requested length, whatever the start frame, and includes opens that
    // failed.
    int opensOf (uint64_t mediaRef, int64_t frames)
    {
        std::lock_guard lock (mutex_);
        return static_cast<int> (std::count_if (opens_.begin(), opens_.end(),
                                                [&] (const Open& o) { return o.mediaRef == mediaRef && o.frames == frames; }));
    }

    // Sums over all sessions and counts frames, not samples, so decoding the same region twice
    // shows up as double.
    int64_t framesRead() const { return framesRead_.load(); }

    std::unique_ptr<IRegionDecode> openRegion (uint64_t mediaRef, int64_t startFrame, int64_t frames) override
    {
        Media media;
        {
            std::lock_guard lock (mutex_);
            // Recorded before the lookup, so that refused opens and unknown media are logged too.
            opens_.push_back ({ mediaRef, startFrame, frames });
            const auto found = media_.find (mediaRef);
            if (found == media_.end() || found->second.failOpen)
                return nullptr;
            media = found->second;
        }
        return std::make_unique<Session> (*this, media, startFrame, frames);
    }

    std::unique_ptr<IRegionDecode> openLoopRegion (uint64_t mediaRef, const LoopRegion& r) override
    {
        // Covers the part from the end of the head to the end of the loop. With loopStart 1000,
        // loopLength 500 and headEnd 1200 it opens 300 frames from 1200. It goes through
        // openRegion, so it appears in the log like any other open.
        return openRegion (mediaRef, r.headEnd, r.loopStart + r.loopLength - r.headEnd);
    }

private:
    class Session final : public IRegionDecode
    {
    public:
        Session (RampDecoder& owner, Media media, int64_t start, int64_t frames)
            : owner_ (owner), media_ (media), next_ (start), end_ (std::min (start + frames, media.sourceFrames))
        {
        }

        int64_t read (float* destination, int64_t frames) override
        {
            // Passed before the failure check, so a read that is going to fail can be held back as
            // well.
            if (media_.gate != nullptr)
                media_.gate->pass();
            if (media_.failRead)
                return -1;
            // Gives a short count at the end of the source and 0 after it: 1000 source frames read
            // in chunks of 4800 return 1000, then 0. The lower bound of 0 covers a region that
            // starts beyond the source, where end_ lies before next_.
            const auto n = std::max<int64_t> (0, std::min (frames, end_ - next_));
            // Interleaved, with the same value in each channel of a frame. A float holds whole
            // numbers exactly up to 16777216, so ramps compare equal up to that frame.
            for (int64_t i = 0; i < n; ++i)
                for (int c = 0; c < owner_.channels_; ++c)
                    destination[i * owner_.channels_ + c] = static_cast<float> (next_ + i);
            next_ += n;
            owner_.framesRead_.fetch_add (n);
            return n;
        }

    private:
        RampDecoder& owner_;
        Media media_;
        int64_t next_;
        int64_t end_;
    };

    const int32_t channels_;
    std::mutex mutex_;
    std::map<uint64_t, Media> media_;
    std::vector<Open> opens_;
    std::atomic<int64_t> framesRead_ { 0 };
};

class FakeTopology final : public ITopologySource
{
public:
    void set (TopologySnapshot snapshot)
    {
        std::lock_guard lock (mutex_);
        snapshot_ = std::move (snapshot);
    }

    TopologySnapshot& snapshot (TopologySnapshot& out) override
    {
        std::lock_guard lock (mutex_);
        // Copied into the caller's object under the lock, so the planner never holds a reference
        // to the state that set() replaces.
        out = snapshot_;
        return out;
    }

private:
    std::mutex mutex_;
    TopologySnapshot snapshot_;
};

class FakeHeat final : public IHeatProvider
{
public:
    void set (uint64_t cueId, float heat)
    {
        std::lock_guard lock (mutex_);
        heat_[cueId] = heat;
    }

    float heatOf (uint64_t cueId) override
    {
        std::lock_guard lock (mutex_);
        const auto found = heat_.find (cueId);
        // A cue whose heat was never set counts as cold.
        return found == heat_.end() ? 0.0f : found->second;
    }

private:
    std::mutex mutex_;
    std::map<uint64_t, float> heat_;
};

class FakeHostInfo final : public IHostInfo
{
public:
    // Defaults to 8 GiB in total with half of it free. The total stays fixed, so only the free
    // fraction has to be atomic.
    explicit FakeHostInfo (uint64_t total = 8ull << 30, double free = 0.5) : total_ (total), free_ (free) {}
    uint64_t totalBytes() override { return total_; }
    double freeFraction() override { return free_.load(); }
    void setFree (double f) { free_.store (f); }

private:
    uint64_t total_;
    std::atomic<double> free_;
};

class FakeMeta final : public IMetaSource
{
public:
    Record lookup (uint64_t cueId) override
    {
        // Counts failed lookups as well, so it can exceed the number of records handed out.
        lookups.fetch_add (1);
        // The id is ignored: every cue gets the same record, or an empty one while failing is set.
        return failing.load() ? Record {} : Record { 1, 40 };
    }
    void release (uint64_t) override { releases.fetch_add (1); }

    std::atomic<bool> failing { false };
    std::atomic<int> lookups { 0 };
    std::atomic<int> releases { 0 };
};

class RecordingListener final : public IPlannerListener
{
public:
    void onContractReady (uint64_t epoch) override
    {
        std::lock_guard lock (mutex_);
        ready_.push_back (epoch);
    }
    void onContractDegraded (uint64_t epoch, uint64_t missing) override
    {
        std::lock_guard lock (mutex_);
        degraded_.push_back ({ epoch, missing });
    }
    void onCueFaulted (uint64_t cueId) override
    {
        std::lock_guard lock (mutex_);
        faulted_.push_back (cueId);
    }

    // A copy, so the test can go through it while further callbacks append to the original.
    std::vector<uint64_t> ready()
    {
        std::lock_guard lock (mutex_);
        return ready_;
    }
    std::vector<std::pair<uint64_t, uint64_t>> degraded()
    {
        std::lock_guard lock (mutex_);
        return degraded_;
    }
    std::vector<uint64_t> faulted()
    {
        std::lock_guard lock (mutex_);
        return faulted_;
    }
    bool readyFor (uint64_t epoch)
    {
        std::lock_guard lock (mutex_);
        return std::find (ready_.begin(), ready_.end(), epoch) != ready_.end();
    }

private:
    std::mutex mutex_;
    std::vector<uint64_t> ready_;
    std::vector<std::pair<uint64_t, uint64_t>> degraded_;
    std::vector<uint64_t> faulted_;
};

// A thread factory that refuses from its nth call on (0: every call), as
// std::thread does when the system has no threads left.
inline std::function<std::thread (std::function<void()>)> failingThreadFactory (int succeedFirst,
                                                                                std::shared_ptr<std::atomic<int>> calls)
{
    // The counter is shared through the pointer, so copies of this function count together and the
    // test can read the number of attempts.
    return [succeedFirst, calls] (std::function<void()> body)
    {
        // fetch_add returns the count before this call: with succeedFirst 2 the calls see 0, 1 and
        // 2, and the third throws. Refused calls are counted too, so all later ones fail as well.
        if (calls->fetch_add (1) >= succeedFirst)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again),
                                     "thread creation refused");
        return std::thread (std::move (body));
    };
}
} // namespace plinova::test

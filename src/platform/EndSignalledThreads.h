#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace plinova
{
// Threads that each signal their own end, joined only once they have: a
// thread stuck in a call that does not return (the read of a file on a share
// that no longer answers) is waited for no longer than the bound given, and
// is left to end on its own. Each thread holds its worker (what it shares
// with its owner, never the owner itself) and its end signal, so one left
// running touches nothing freed when its call returns. The destructor joins
// those that have ended and detaches the rest.
//
// Not thread-safe: its owner uses it from one thread at a time.
template <typename Worker>
class EndSignalledThreads
{
public:
    // One thread started and not joined yet, with its worker.
    class Thread
    {
    public:
        Worker& worker() const noexcept { return *worker_; }
        bool hasEnded() const { return ended_->wait (0); }

    private:
        friend class EndSignalledThreads;

        std::shared_ptr<Worker> worker_;
        std::shared_ptr<juce::WaitableEvent> ended_;
        std::thread thread_;
    };

    EndSignalledThreads() = default;
    // Takes every thread of `other`, which is left with none.
    EndSignalledThreads (EndSignalledThreads&& other) noexcept : threads_ (std::exchange (other.threads_, {})) {}
    ~EndSignalledThreads() { leaveRunning(); }

    EndSignalledThreads (const EndSignalledThreads&) = delete;
    EndSignalledThreads& operator= (const EndSignalledThreads&) = delete;
    EndSignalledThreads& operator= (EndSignalledThreads&&) = delete;

    // Starts a thread that calls `run` with the worker (a member function of
    // the worker, or anything callable with it) and then signals its end.
    // As std::thread, throws std::system_error when no thread can be
    // started; nothing is added then.
    template <typename Run>
    Worker& start (std::shared_ptr<Worker> worker, Run run)
    {
        threads_.reserve (threads_.size() + 1); // the push below cannot throw once the thread runs
        Thread started;
        started.worker_ = std::move (worker);
        started.ended_ = std::make_shared<juce::WaitableEvent> (true);
        started.thread_ = std::thread ([worker = started.worker_, ended = started.ended_, run = std::move (run)]() mutable {
            std::invoke (run, *worker);
            ended->signal();
        });
        threads_.push_back (std::move (started));
        return *threads_.back().worker_;
    }

    // Joins the threads that have ended, waiting for them at most
    // `timeoutMs` in all (0 or less: not at all); true when none is left.
    bool joinEnded (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (auto it = threads_.begin(); it != threads_.end();)
        {
            const auto left = (int) std::max (0.0, deadline - juce::Time::getMillisecondCounterHiRes());
            if (! it->ended_->wait (left))
            {
                ++it;
                continue;
            }
            it->thread_.join(); // it has signalled its end: at once
            it = threads_.erase (it);
        }
        return threads_.empty();
    }

    // Joins those that end within `timeoutMs` in all and leaves the rest to
    // end on their own; true when every one ended.
    bool joinEndedLeavingTheRest (int timeoutMs)
    {
        const bool ended = joinEnded (timeoutMs);
        leaveRunning();
        return ended;
    }

    // Joins those that have ended and leaves the rest to end on their own:
    // none is held any more.
    void leaveRunning()
    {
        joinEnded (0);
        for (auto& running : threads_)
            running.thread_.detach();
        threads_.clear();
    }

    // Threads not ended yet.
    int running() const
    {
        return (int) std::count_if (threads_.begin(), threads_.end(), [] (const Thread& t) { return ! t.hasEnded(); });
    }

    bool empty() const noexcept { return threads_.empty(); }
    // The thread started last; only when not empty.
    const Thread& latest() const { return threads_.back(); }
    // Every thread not joined yet, the one started last last.
    auto begin() const noexcept { return threads_.begin(); }
    auto end() const noexcept { return threads_.end(); }

private:
    std::vector<Thread> threads_;
};
} // namespace plinova

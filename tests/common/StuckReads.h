#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace plinova::test
{
// Holds a thread that comes to read a file whose name starts with "stuck"
// until released, as the read of a file on a share that no longer answers
// holds it; every other file passes. Releases when it goes, so that the
// threads it holds can end.
class StuckReads
{
public:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        std::atomic<int> entered { 0 };

        void hold (const juce::File& file)
        {
            if (file.getFileName().startsWith ("stuck"))
                holdAlways();
        }

        void holdAlways()
        {
            std::unique_lock<std::mutex> lock (mutex);
            entered.fetch_add (1);
            wake.wait (lock, [this] { return released; });
        }
    };

    ~StuckReads() { release(); }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

    // Threads that came to a stuck file so far.
    int entered() const { return state_->entered.load(); }
    // Hooks still held besides this object: what holds one (a reader that
    // holds its opener) has not let go of it yet.
    long othersHolding() const { return state_.use_count() - 1; }

    std::function<void (const juce::File&)> hook() const
    {
        return [state = state_] (const juce::File& file) { state->hold (file); };
    }
    // A hook that holds every call (a write of the program's own files).
    std::function<void()> holdEvery() const
    {
        return [state = state_] { state->holdAlways(); };
    }
    std::function<void (const juce::File&)> holdEveryFile() const
    {
        return [state = state_] (const juce::File&) { state->holdAlways(); };
    }
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
} // namespace plinova::test

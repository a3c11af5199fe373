#pragma once

// A gate a test sets in one of the program's hooks: every thread that reaches
// the hook waits there until the test opens the gate, and the gate counts the
// threads that reached it. Shared with the hook, so a thread still inside it
// when the test's scope ends finds the gate alive (and open).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace plinova::test
{
class HookGate
{
public:
    explicit HookGate (bool closed = true) { state_->open = ! closed; }

    // What the hook runs: counts this thread and waits while the gate is closed.
    std::function<void()> hook() const
    {
        return [state = state_] {
            std::unique_lock<std::mutex> lock (state->mutex);
            ++state->reached;
            state->wake.wait (lock, [&state] { return state->open; });
        };
    }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (state_->mutex);
            state_->open = true;
        }
        state_->wake.notify_all();
    }

    // Threads that reached the hook (held, or let through once open).
    int reached() const
    {
        const std::lock_guard<std::mutex> lock (state_->mutex);
        return state_->reached;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
        int reached = 0;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
} // namespace plinova::test

#pragma once

#include <atomic>
#include <chrono>
#include <semaphore>

namespace plinova
{
// Wakes one waiting thread from any other thread, the audio thread included:
// signal() never locks and never waits. A signal given while the thread is
// not waiting makes its next wait return at once, so a signal that comes
// between the thread's last look at its work and its wait is never lost.
//
// Only the first signal after a wait returned posts the semaphore (a system
// call when the thread sleeps); later ones until the next wait are a single
// atomic exchange.
class WakeSignal
{
public:
    void signal() noexcept
    {
        if (! pending_.exchange (true, std::memory_order_acq_rel))
            semaphore_.release();
    }

    // The waiting thread: until signalled.
    void wait() noexcept
    {
        semaphore_.acquire();
        taken();
    }

    // The waiting thread: until signalled or the time has passed; true when
    // signalled.
    template <typename Rep, typename Period>
    bool waitFor (std::chrono::duration<Rep, Period> timeout) noexcept
    {
        if (! semaphore_.try_acquire_for (timeout))
            return false;
        taken();
        return true;
    }

private:
    // What the signallers did before their signal is visible from here on.
    void taken() noexcept { pending_.exchange (false, std::memory_order_acq_rel); }

    std::atomic<bool> pending_ { false };
    // At most one post is outstanding: a post happens only when pending_
    // turns true, and pending_ turns false only after the post was taken.
    std::binary_semaphore semaphore_ { 0 };
};
} // namespace plinova

#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace plinova
{
class AudioEngine;
class PlannerRuntime;

// The engine as the host swap needs it.
struct EngineFence
{
    // Posts a fence command; false when the queue refused it.
    std::function<bool()> post;
    // Fences posted so far, and how many of them the audio thread has applied.
    std::function<uint64_t()> posted;
    std::function<uint64_t()> count;
    // Triggers posted so far that may take a grant (those with a planner slot).
    std::function<uint64_t()> triggers;
    // The device's callback is stopped, and none runs before the message
    // thread starts a device again.
    std::function<bool()> callbackStopped;
};

// The fence of the engine the program plays through.
EngineFence engineFenceOf (AudioEngine& engine);

// Waits for the engine before the planner host is swapped (a Set switch, a
// rate change), without holding the message thread: begin() posts a fence
// and the message thread's timer asks poll() until the swap may go on.
//
// The swap may go on once every trigger posted before it has taken its
// grants from the host it replaces, and none is being applied, so that the
// host is parked (and later destroyed) with nothing reading it unaccounted:
// - once the audio thread has applied the fence and no trigger was posted
//   since (one posted since gets a fence of its own first); or
// - at once while the device's callback is stopped: the framework tells the
//   engine so only after the device's last callback has returned, under the
//   lock its callbacks run under, and only the message thread starts a
//   device, so none runs while the message thread swaps. A trigger still
//   queued then is applied to the new host, which grants only a cue
//   registered there under the same key.
// A callback that stalls with its device open may be stalled inside a
// trigger with the old host in hand: the wait goes on, and costs the message
// thread nothing.
class PlannerHostParkWait
{
public:
    enum class Step
    {
        wait,   // a fence is out: poll again
        swap,   // the swap may go on now
        refused // the queue refused the fence
    };

    explicit PlannerHostParkWait (EngineFence fence) : fence_ (std::move (fence)) {}

    // Message thread: a new wait (any wait under way is dropped).
    Step begin();
    // Message thread, while waiting.
    Step poll();
    bool isWaiting() const noexcept { return waiting_; }
    void cancel() noexcept { waiting_ = false; }

private:
    bool postFence();

    EngineFence fence_;
    bool waiting_ = false;
    uint64_t target_ = 0;   // the applied count that shows the fence applied
    uint64_t triggers_ = 0; // triggers posted before it
};

// A park whose fence the queue refused (the audio callback stalls): logs the
// "[planner.park] TIMEOUT" line and keeps the host, but drops the previous
// Set's registrations and empties the host's topology: cart ids repeat
// between Sets, and a kept registration would let a pad of the new Set show
// or take the old Set's cue.
void skipPlannerHostPark (PlannerRuntime& runtime);
} // namespace plinova

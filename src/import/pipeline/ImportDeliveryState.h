#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace plinova
{
// The gate between one import's background job, its posted message-thread
// continuations and its cancel controls. Results are delivered only while
// the gate is open; it closes once, either by finish (normal end) or by
// cancel (which runs the stored cancel handler on the closing thread).
class ImportDeliveryState
{
public:
    ImportDeliveryState() = default;

    // While open: replaces the stored handler. After the gate closed: runs
    // the handler at once on the calling thread.
    void setCancelHandler (std::function<void()> handler);

    // Closes without running the handler; true only for the closing call.
    bool finish() { return close (false); }
    // Closes and runs the handler; true only for the closing call.
    bool cancel() { return close (true); }

    // Runs callback only while open; a callback that throws cancels the gate.
    // Answers whether the gate is still open afterwards.
    bool deliver (const std::function<void()>& callback);

    bool isActive() const noexcept { return active_.load(); }

private:
    bool close (bool runHandler);

    std::atomic<bool> active_ { true };
    std::mutex mutex_;
    std::function<void()> cancelHandler_;

    ImportDeliveryState (const ImportDeliveryState&) = delete;
    ImportDeliveryState& operator= (const ImportDeliveryState&) = delete;
};
} // namespace plinova

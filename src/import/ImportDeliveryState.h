#pragma once

#include <atomic>
#include <functional>

namespace plinova
{
// The gate that delivers an import's results to the message thread. Stand-in
// until the import pipeline is built: cancel closes the gate and runs the
// cancel handler once.
class ImportDeliveryState
{
public:
    std::function<void()> onCancel;

    void cancel()
    {
        if (open_.exchange (false) && onCancel)
            onCancel();
    }
    bool isOpen() const noexcept { return open_.load(); }

private:
    std::atomic<bool> open_ { true };
};
} // namespace plinova

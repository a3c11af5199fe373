/*
 * Closes an import's gate exactly once, even when several threads try, and decides who runs the
 * cancel handler. The atomic flag picks the one closing call; the mutex guards only the stored
 * handler.
 */
#include "import/pipeline/ImportDeliveryState.h"

namespace plinova
{
void ImportDeliveryState::setCancelHandler (std::function<void()> handler)
{
    {
        std::unique_lock<std::mutex> lock (mutex_);
        if (active_.load())
        {
            auto old = std::move (cancelHandler_);
            cancelHandler_ = std::move (handler);
            lock.unlock();
            return; // old is destroyed outside the lock
        }
    }
    if (handler)
        handler();
}

bool ImportDeliveryState::close (bool runHandler)
{
    bool expected = true;
    // The flag falls before the lock is taken. A handler being stored at that moment is therefore
    // either found below or run by setCancelHandler itself.
    if (! active_.compare_exchange_strong (expected, false))
        return false;

    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock (mutex_);
        handler = std::move (cancelHandler_);
        cancelHandler_ = nullptr;
    }
    if (runHandler && handler)
        handler();
    return true;
}

bool ImportDeliveryState::deliver (const std::function<void()>& callback)
{
    if (! active_.load())
        return false;
    if (callback)
    {
        try
        {
            callback();
        }
        catch (...)
        {
            cancel();
            return false;
        }
    }
    return active_.load();
}
} // namespace plinova

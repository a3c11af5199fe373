#include "packages/PackageWorker.h"

namespace plinova
{
PackageWorker::PackageWorker()
    : juce::Thread ("Plinova-PackageWorker"), cancelFlag_ (std::make_shared<std::atomic<bool>> (false))
{
    startThread();
}

PackageWorker::~PackageWorker()
{
    cancelAndWait (-1);
}

bool PackageWorker::start (Job job)
{
    const juce::ScopedLock sl (lock_);
    if (threadShouldExit() || running_.load() || ! jobs_.empty())
        return false;
    cancelFlag_->store (false);
    jobs_.push_back (std::move (job));
    wake_.signal();
    return true;
}

bool PackageWorker::isBusy() const
{
    const juce::ScopedLock sl (lock_);
    return running_.load() || ! jobs_.empty();
}

bool PackageWorker::cancelAndWait (int timeoutMs)
{
    cancelFlag_->store (true);
    if (cancelHook)
        cancelHook();
    signalThreadShouldExit();
    wake_.signal();
    return stopThread (timeoutMs < 0 ? -1 : timeoutMs);
}

void PackageWorker::run()
{
    while (! threadShouldExit())
    {
        Job job;
        {
            const juce::ScopedLock sl (lock_);
            if (! jobs_.empty())
            {
                job = std::move (jobs_.front());
                jobs_.pop_front();
                running_ = true;
            }
        }
        if (job)
        {
            job (*cancelFlag_);
            running_ = false;
            continue;
        }
        wake_.wait (-1);
    }
}
} // namespace plinova

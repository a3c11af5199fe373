#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace plinova
{
// One background thread that runs one job at a time, with a shared cancel
// flag the jobs poll. Stand-in for the package worker: jobs and cancel; the
// stage, progress and completion callbacks come with the package work.
class PackageWorker : private juce::Thread
{
public:
    using Job = std::function<void (const std::atomic<bool>& cancelled)>;

    PackageWorker();
    ~PackageWorker() override;

    // The flag the jobs poll; shared so a caller may keep it.
    std::shared_ptr<std::atomic<bool>> cancelFlag() const { return cancelFlag_; }

    // Queues a job; false when the worker is busy or stopping.
    bool start (Job job);
    bool isBusy() const;

    // Sets the cancel flag, runs the cancel hook, tells the thread to end and
    // waits for it (timeoutMs < 0: no limit). True when the thread has ended.
    bool cancelAndWait (int timeoutMs);
    std::function<void()> cancelHook;

private:
    void run() override;

    std::shared_ptr<std::atomic<bool>> cancelFlag_;
    juce::CriticalSection lock_;
    std::deque<Job> jobs_;
    std::atomic<bool> running_ { false };
    juce::WaitableEvent wake_;
};
} // namespace plinova

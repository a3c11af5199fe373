#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace plinova
{
// Runs one long job at a time on "Plinova-PackageWorker" and hands its stage
// texts and its completion back to the message thread. Every job ends in
// exactly one completion or one suppression: a canceled, replaced, orphaned or
// undeliverable job never reaches its owner's completion.
class PackageWorker : public juce::Thread
{
public:
    using Poster = std::function<bool (std::function<void()>)>;

    struct LifetimeState
    {
        std::atomic<juce::uint64> generation { 0 };
        std::atomic<bool> alive { true };
    };

    struct RunState
    {
        std::atomic<bool> cancelRequested { false };
        std::atomic<bool> jobFinished { false };
        std::atomic<int> status { 0 }; // 0 pending, 1 delivering, 2 delivered, 3 suppressed
        std::mutex lock;
        std::function<void()> onSuppressed;
        std::shared_ptr<LifetimeState> lifetime;
        juce::uint64 generation = 0;

        bool isCurrent() const;
        // Calls onSuppressed once, if the job is canceled and finished and nothing ended it yet.
        void suppress();
    };

    explicit PackageWorker (Poster poster = {});
    ~PackageWorker() override;

    bool start (const juce::String& stageText, std::function<void (const juce::String&)> onStage,
                std::function<void()> job, std::function<void()> onComplete, std::function<void()> onCancel,
                std::function<void()> onSuppressed);

    bool isBusy() const;
    void setStage (const juce::String& text);
    bool cancelAndWait (int timeoutMs);

    // Stands in for starting the thread (tests see a start that fails this
    // way); its answer is taken as whether the thread runs. Empty: the thread starts.
    std::function<bool()> threadStarter;

private:
    void run() override;
    bool post (std::function<void()> function);
    // Marks the latest job's result unwanted and suppresses it if it has ended.
    void cancelAndSuppressLatest();

    std::function<void()> job;
    std::function<void (const juce::String&)> onStage;
    std::function<void()> onComplete;
    std::function<void()> onCancel;
    Poster poster;
    std::shared_ptr<LifetimeState> lifetime;
    std::shared_ptr<RunState> runState;
    std::atomic<bool> exitRequested { false };
    mutable std::mutex stateLock_; // guards runState and onStage between the message and worker threads

    JUCE_DECLARE_NON_COPYABLE (PackageWorker)
};
} // namespace plinova

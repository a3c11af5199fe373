#pragma once

#include "engine/PreviewSampleCache.h"
#include "platform/EndSignalledThreads.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plinova
{
class PreviewMixer;
struct SampleBuffer;

enum class PreviewState : int32_t
{
    Idle = 0,
    Loading = 1,
    Ready = 2,
    Playing = 3,
    Paused = 4,
    Stopped = 5,
    Error = 6
};

// The listen player: one file at a time, decoded whole into its own cache
// (ahead of time on its "PreviewPreload" thread) and played through the
// engine's preview mixer. Public operations belong on the message thread.
//
// The preload thread holds its queue, the cache and the way to the message
// thread with the service, never the service itself. A file to play while
// that thread is still busy with another (a file whose read hangs, on a
// share that no longer answers) goes to a new preload thread at once, with
// the files still queued; the one before finishes its file and ends, or is
// left behind stuck, holding only what it holds.
class PreviewPlayerService : private juce::Timer
{
public:
    using Task = std::function<void()>;
    using Dispatcher = std::function<void (Task)>;

    explicit PreviewPlayerService (PreviewMixer& mixer);
    ~PreviewPlayerService() override;

    void load (const juce::File& file, bool autoPlay);
    void play();
    void pause();
    void stop();
    void commitSeek (double fraction);
    void setVolume (float linearGain);
    void setDeviceSampleRate (double rate);
    void enqueuePreload (const juce::File& file);
    void setUseAsyncLoad (bool useAsync) noexcept { useAsyncLoad_ = useAsync; }
    // Throttled seeking: at most one seek reaches the mixer per timer tick
    // (33 ms); a later one waits for the next tick, and the latest wins.
    void setSeekThrottled (bool throttled) noexcept { seekThrottled_ = throttled; }

    double getPositionSeconds() const;
    double getDurationSeconds() const;
    juce::File getCurrentFile() const;
    PreviewState getState() const noexcept { return state_.load(); }
    bool isPlayingOrPaused() const;

    PreviewSampleCache& cache() noexcept { return *cache_; }

    // How long the destructor waits for the preload threads (not again for
    // those a stop has waited for).
    static constexpr int preloadStopWaitMs = 2000;
    // Drops the files queued, asks every preload thread to stop after the
    // file it is on and waits for them, at most `timeoutMs` in all. False
    // when one still runs then (stuck in a read): it is left to end on its
    // own, and says nothing more. Later loads start a new thread.
    bool stopPreloadsWithin (int timeoutMs);
    // Preload threads not ended yet: the current one and those left behind.
    int runningPreloads() const;

    // Message thread: the preview played to its end; the length of a file the
    // player has taken up (file, seconds).
    std::function<void()> onPlaybackFinished;
    std::function<void (const juce::File&, double)> onDurationKnown;
    // Message thread: a file the preview will not load, and the reason to
    // show the operator (a file too long to hold in memory).
    std::function<void (const juce::File&, const juce::String&)> onLoadRefused;

    // Posts each task with juce::MessageManager::callAsync.
    static Dispatcher productionDispatcher();

    // Runs on the message thread: the outcome of a preload for `file`.
    void completeAsyncLoad (const juce::File& file, int32_t outcome);

private:
    // The way from the preload threads to the message thread; shared with
    // them, emptied when the service goes.
    struct Outbox;
    // One preload thread's queue and work.
    struct Preloader;

    void timerCallback() override;

    void setState (PreviewState state) noexcept { state_.exchange (state); }
    void adoptBuffer (SampleBuffer* buffer, const juce::File& file);
    void failLoad();
    // Tells onLoadRefused of a file refused for its length (the budget) or
    // for the memory the whole decodes hold now.
    void reportRefusal (const juce::File& file, int32_t outcome);
    void unloadMixer();
    // Hands a buffer (or null) to the mixer, remembering it for the in-use test.
    void giveToMixer (SampleBuffer* buffer);
    bool isHeldByMixer (const SampleBuffer* buffer) const;
    void autoPlayIfReady();
    // Queues a file to preload; `now`: the operator waits for it, so a
    // preload thread busy with another file hands over to a new one.
    void queueForPreload (const juce::File& file, bool now);
    void startPreloader (std::vector<juce::File> queue);
    void sendSeek (double fraction);
    // The 33 ms poll runs while something plays or a seek waits for its
    // tick; at rest it stops.
    void keepPolling();
    static constexpr int pollMs = 33;

    PreviewMixer& mixer_;
    const std::shared_ptr<PreviewSampleCache> cache_ = std::make_shared<PreviewSampleCache>();
    const std::shared_ptr<Outbox> outbox_;
    EndSignalledThreads<Preloader> preloads_; // the current one last
    std::atomic<PreviewState> state_ { PreviewState::Idle };
    double deviceRate_ = 48000.0;
    mutable juce::CriticalSection stateLock_;
    juce::File currentFile_;
    SampleBuffer* loadedBuffer_ = nullptr;
    juce::File pendingLoad_;
    bool pendingAutoPlay_ = false;
    bool useAsyncLoad_ = true;
    int32_t nextSeekGeneration_ = 1;
    bool seekThrottled_ = false;
    bool seekSentThisTick_ = false;
    std::optional<double> throttledSeek_;
    // What the mixer holds or is about to hold, as far as the service handed
    // it over: the latest buffer, and the one before until the mixer's load
    // generation shows the hand-over applied.
    std::atomic<SampleBuffer*> handedBuffer_ { nullptr };
    std::atomic<SampleBuffer*> previousHandedBuffer_ { nullptr };
    std::atomic<int32_t> handOverGeneration_ { 0 };
};
} // namespace plinova

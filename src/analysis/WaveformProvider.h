#pragma once

#include "analysis/WaveformBackfillWorker.h"
#include "analysis/WaveformPeaks.h"
#include "analysis/WaveformStore.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// The one place views get waveform peaks of a library asset. get() answers at
// once from the 64 most recently used decoded sets or the stored rows; a
// missing row, an older payload format or a file that changed since its peaks
// were stored (fingerprint) answers invalid and queues a back-fill, which
// decodes the playable file on a background thread; the message thread stores
// the result during a later call. Message thread only, except the back-fill
// job.
class WaveformProvider
{
public:
    static constexpr size_t cacheCapacity = 64;

    using Callback = std::function<void (const WaveformPeakSet&)>;

    // Unsubscribes when released or destroyed.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription (WaveformProvider* provider, int32_t id) : provider_ (provider), id_ (id) {}
        Subscription (Subscription&& other) noexcept { *this = std::move (other); }
        Subscription& operator= (Subscription&& other) noexcept;
        ~Subscription() { release(); }
        void release();

    private:
        WaveformProvider* provider_ = nullptr;
        int32_t id_ = 0;
    };

    explicit WaveformProvider (WaveformStore& store);
    virtual ~WaveformProvider();

    virtual WaveformPeakSet get (const juce::String& assetId, WaveformResolution resolution);
    // Deletes the asset's rows and cached sets and queues a back-fill.
    void invalidate (const juce::String& assetId);
    Subscription subscribe (const juce::String& assetId, WaveformResolution resolution, Callback callback);
    void unsubscribe (int32_t id);

    void scheduleBackfill (const juce::String& assetId);
    void collectFinishedBackfills();
    // On the worker thread.
    void runBackfillJob (const juce::String& assetId);

    WaveformBackfillWorker& backfillWorker() noexcept { return *worker_; }
    int64_t getCallCount() const noexcept { return getCalls_; }

private:
    struct FinishedBackfill
    {
        juce::String assetId, fingerprint;
        int32_t sampleRate = 0, durationMs = 0;
        juce::MemoryBlock overview, seeker, detail;
    };
    // Shared with the worker thread, under its mutex.
    struct BackfillState
    {
        std::mutex mutex;
        std::map<juce::String, juce::String> pendingPaths;
        std::vector<FinishedBackfill> finished;
        std::atomic<uint64_t> nextSessionToken { 1 };
    };
    struct CacheEntry
    {
        juce::String key;
        WaveformPeakSet set;
    };
    struct SubscriptionEntry
    {
        int32_t id = 0;
        juce::String assetId;
        WaveformResolution resolution = WaveformResolution::overview;
        Callback callback;
    };

    void forgetAsset (const juce::String& assetId);
    void forgetKey (const juce::String& key);

    WaveformStore& store_;
    std::shared_ptr<BackfillState> shared_ = std::make_shared<BackfillState>();
    std::list<CacheEntry> cache_;
    std::map<juce::String, juce::String> fingerprints_;
    std::vector<SubscriptionEntry> subscriptions_;
    int32_t nextSubscriptionId_ = 1;
    bool collecting_ = false;
    int64_t getCalls_ = 0;
    std::unique_ptr<WaveformBackfillWorker> worker_;
};
} // namespace plinova

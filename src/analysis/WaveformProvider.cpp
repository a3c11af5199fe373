/*
 * Serves decoded peaks from a cache in front of the stored rows and renews rows that are missing
 * or out of date. A request that finds no current peaks records the file path and queues the
 * asset; the worker decodes the file, builds the payloads and leaves them in the shared list.
 * Nothing here signals the message thread: get(), invalidate() and subscribe() first collect that
 * list, which writes the rows, drops the old cache entries and calls the subscribers. The job
 * itself does not touch the store, the cache or the subscriptions.
 */
#include "analysis/WaveformProvider.h"

#include "analysis/GenerateWaveformPeaks.h"
#include "analysis/WaveformFingerprint.h"
#include "analysis/WaveformPayload.h"
#include "engine/LongAudioStreamDecodeSession.h"

#include <cmath>

namespace plinova
{
namespace
{
    juce::String keyOf (const juce::String& assetId, WaveformResolution resolution)
    {
        // The separator matters to forgetAsset(), which drops entries by prefix: "a1|" matches
        // a1|seeker but not a12|seeker.
        return assetId + "|" + waveformResolutionName (resolution);
    }

    bool decodeRow (const MediaWaveformRow& row, WaveformResolution resolution, WaveformPeakSet& set)
    {
        set = {};
        if (! decodeWaveformPayload (resolution, row.payload.getData(), row.payload.getSize(), set.bins))
            return false;
        set.resolution = (int32_t) resolution;
        set.formatVersion = row.formatVersion;
        set.binCount = row.binCount;
        set.channels = row.channels;
        set.sampleRate = row.sampleRate;
        set.durationMs = row.durationMs;
        set.valid = true;
        return true;
    }
} // namespace

WaveformProvider::Subscription& WaveformProvider::Subscription::operator= (Subscription&& other) noexcept
{
    if (this != &other)
    {
        release();
        // The source is left without a provider, so its destructor does not cancel the
        // subscription that moved here.
        provider_ = std::exchange (other.provider_, nullptr);
        id_ = std::exchange (other.id_, 0);
    }
    return *this;
}

void WaveformProvider::Subscription::release()
{
    if (provider_ != nullptr)
        provider_->unsubscribe (id_);
    provider_ = nullptr;
}

WaveformProvider::WaveformProvider (WaveformStore& store)
    : store_ (store),
      worker_ (std::make_unique<WaveformBackfillWorker> ([this] (const juce::String& id) { runBackfillJob (id); }))
{
}

WaveformProvider::~WaveformProvider()
{
    // The job works on this object, so the worker is stopped while the members still exist.
    worker_->stop();
}

WaveformPeakSet WaveformProvider::get (const juce::String& assetId, WaveformResolution resolution)
{
    ++getCalls_;
    collectFinishedBackfills();
    if (assetId.isEmpty())
        return {};

    const auto key = keyOf (assetId, resolution);
    auto hit = std::find_if (cache_.begin(), cache_.end(), [&] (const CacheEntry& e) { return e.key == key; });
    MediaWaveformRow row;
    juce::String storedFingerprint;
    int32_t formatVersion = 0, durationMs = 0;
    if (hit != cache_.end())
    {
        // Moves the entry to the front as most recently used; list iterators survive a splice, so
        // hit stays valid for the test further down.
        cache_.splice (cache_.begin(), cache_, hit);
        storedFingerprint = fingerprints_[key];
        formatVersion = hit->set.formatVersion;
        durationMs = hit->set.durationMs;
    }
    else
    {
        if (! store_.loadWaveform (assetId, resolution, row))
        {
            scheduleBackfill (assetId);
            return {};
        }
        storedFingerprint = row.fingerprint;
        formatVersion = row.formatVersion;
        durationMs = row.durationMs;
    }

    if (formatVersion != kWaveformFormatVersion)
    {
        forgetKey (key);
        scheduleBackfill (assetId);
        return {};
    }

    // With no playable file there is nothing to compare, and the stored peaks are served as they
    // are.
    if (const auto file = store_.resolvePlayableFile (assetId))
    {
        // The duration is taken from the stored set, so only the file's size and modification time
        // are looked up, not its audio.
        if (waveformFingerprint (*file, durationMs) != storedFingerprint)
        {
            forgetKey (key);
            scheduleBackfill (assetId);
            return {};
        }
    }

    if (hit != cache_.end())
        return cache_.front().set;

    WaveformPeakSet set;
    if (! decodeRow (row, resolution, set))
        return {};
    cache_.push_front ({ key, set });
    fingerprints_[key] = row.fingerprint;
    // An entry is one resolution of one asset, so 22 assets at all three resolutions (66 entries)
    // already push out the two least recently used.
    while (cache_.size() > cacheCapacity)
    {
        fingerprints_.erase (cache_.back().key);
        cache_.pop_back();
    }
    return set;
}

void WaveformProvider::invalidate (const juce::String& assetId)
{
    // Collected first, so a result already waiting is deleted with the rows instead of being
    // stored after them.
    collectFinishedBackfills();
    store_.deleteWaveforms (assetId);
    forgetAsset (assetId);
    scheduleBackfill (assetId);
}

WaveformProvider::Subscription WaveformProvider::subscribe (const juce::String& assetId, WaveformResolution resolution,
                                                            Callback callback)
{
    // Results waiting at this point go out before the new entry exists; the callback hears only of
    // later back-fills.
    collectFinishedBackfills();
    const auto id = nextSubscriptionId_++;
    subscriptions_.push_back ({ id, assetId, resolution, std::move (callback) });
    return Subscription (this, id);
}

void WaveformProvider::unsubscribe (int32_t id)
{
    subscriptions_.erase (std::remove_if (subscriptions_.begin(), subscriptions_.end(),
                                          [id] (const SubscriptionEntry& s) { return s.id == id; }),
                          subscriptions_.end());
}

void WaveformProvider::scheduleBackfill (const juce::String& assetId)
{
    const auto file = store_.resolvePlayableFile (assetId);
    if (! file)
        return;
    {
        // Recorded before the asset is queued, because the job looks its path up here and gives up
        // without one.
        std::lock_guard<std::mutex> lock (shared_->mutex);
        shared_->pendingPaths[assetId] = file->getFullPathName();
    }
    worker_->enqueue (assetId);
}

void WaveformProvider::collectFinishedBackfills()
{
    // A callback may call get(), which comes back here; the flag stops the nested round.
    if (collecting_)
        return;
    std::vector<FinishedBackfill> finished;
    {
        // Swapped out, so the worker is not kept waiting while rows are written and callbacks run.
        std::lock_guard<std::mutex> lock (shared_->mutex);
        finished.swap (shared_->finished);
    }
    if (finished.empty())
        return;

    collecting_ = true;
    for (const auto& f : finished)
    {
        if (! store_.storeBackfilledWaveforms (f.assetId, f.fingerprint, f.sampleRate, f.durationMs, f.overview, f.seeker,
                                               f.detail))
            continue;
        forgetAsset (f.assetId);
        // A copy, because a callback may subscribe or unsubscribe and so change the vector during
        // the loop.
        const auto subscriptions = subscriptions_;
        for (const auto& s : subscriptions)
        {
            if (s.assetId != f.assetId || ! s.callback)
                continue;
            MediaWaveformRow row;
            WaveformPeakSet set;
            if (store_.loadWaveform (f.assetId, s.resolution, row) && decodeRow (row, s.resolution, set))
                s.callback (set);
        }
    }
    collecting_ = false;
}

// Each early return leaves no result, so the asset stays without new peaks until a later call
// queues it again.
void WaveformProvider::runBackfillJob (const juce::String& assetId)
{
    juce::String path;
    {
        std::lock_guard<std::mutex> lock (shared_->mutex);
        const auto it = shared_->pendingPaths.find (assetId);
        if (it == shared_->pendingPaths.end())
            return;
        path = it->second;
    }
    const juce::File file (path);
    auto session = stream::openLongAudioStreamDecodeSession (file, shared_->nextSessionToken.fetch_add (1));
    if (session == nullptr)
        return;

    // Decodes a single frame to learn the format; the limits that follow are those of
    // WaveformPeakAccumulator::prepare().
    const auto probe = session->decode (0, 1);
    const double rate = probe.info.sampleRate;
    if (! probe.ok || probe.info.totalFrames <= 0 || ! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0
        || probe.info.channels < 1 || probe.info.channels > 64)
        return;

    const int64_t totalFrames = probe.info.totalFrames;
    const int channels = probe.info.channels;
    const auto readBlock = [&] (int64_t start, juce::AudioBuffer<float>& buffer) -> int
    {
        const auto block = session->decode (start, buffer.getNumSamples());
        if (! block.ok || block.frameCount < 1)
            return 0;
        const int n = (int) std::min<int64_t> (buffer.getNumSamples(), block.frameCount);
        const int copyChannels = std::min (buffer.getNumChannels(), channels);
        // When the decoded block has fewer channels than the buffer, its last channel is repeated.
        for (int ch = 0; ch < copyChannels; ++ch)
            buffer.copyFrom (ch, 0, block.samples, std::min (ch, block.samples.getNumChannels() - 1), 0, n);
        return n;
    };
    const int intRate = (int) rate;
    const auto peaks = generateWaveformPeaks (readBlock, totalFrames, intRate, channels);
    if (! peaks.ok)
        return;

    FinishedBackfill f;
    f.assetId = assetId;
    f.sampleRate = intRate;
    // 441,000 frames at 44,100 Hz give 10,000 ms. The same value is handed to the store and put
    // into the fingerprint, as get() rebuilds the fingerprint from the stored duration.
    f.durationMs = (int32_t) std::llround ((double) totalFrames * 1000.0 / (double) intRate);
    f.fingerprint = waveformFingerprint (file, f.durationMs);
    f.overview = encodeWaveformPayload (WaveformResolution::overview, peaks.overview);
    f.seeker = encodeWaveformPayload (WaveformResolution::seeker, peaks.seeker);
    f.detail = encodeWaveformPayload (WaveformResolution::detail, peaks.detail);
    std::lock_guard<std::mutex> lock (shared_->mutex);
    shared_->finished.push_back (std::move (f));
}

void WaveformProvider::forgetKey (const juce::String& key)
{
    cache_.remove_if ([&] (const CacheEntry& e) { return e.key == key; });
    fingerprints_.erase (key);
}

void WaveformProvider::forgetAsset (const juce::String& assetId)
{
    const auto prefix = assetId + "|";
    cache_.remove_if ([&] (const CacheEntry& e) { return e.key.startsWith (prefix); });
    for (auto it = fingerprints_.begin(); it != fingerprints_.end();)
        it = it->first.startsWith (prefix) ? fingerprints_.erase (it) : std::next (it);
}
} // namespace plinova

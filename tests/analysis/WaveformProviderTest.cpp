/*
 * Checks how stored waveform rows are served, cached and rebuilt. A get answers from the cache, or
 * from rows in the store whose format version and file fingerprint still hold; otherwise it
 * answers invalid and queues a back-fill, which analyses the audio file and stores new rows for a
 * later get. The store here lives in memory and counts its calls, which lets the tests tell a
 * cache hit from a row read. The last two tests drive the worker alone, with jobs they can hold
 * up.
 */
#include <gtest/gtest.h>

#include "analysis/AnalyseImportedAudio.h"
#include "analysis/WaveformFingerprint.h"
#include "analysis/WaveformPayload.h"
#include "analysis/WaveformProvider.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"

#include <map>

namespace plinova
{
namespace
{
// Rows in memory, as media.db would hold them; counts the calls.
class MemoryWaveformStore : public WaveformStore
{
public:
    // Counts misses too. A row is keyed by asset and resolution name, as put writes it.
    bool loadWaveform (const juce::String& assetId, WaveformResolution resolution, MediaWaveformRow& out) const override
    {
        ++loads;
        const auto it = rows.find (assetId + "|" + waveformResolutionName (resolution));
        if (it == rows.end())
            return false;
        out = it->second;
        return true;
    }

    // Stores the rows as format version 3, the version a get accepts, so a later get finds them
    // fresh.
    bool storeBackfilledWaveforms (const juce::String& assetId, const juce::String& fingerprint, int32_t sampleRate,
                                   int32_t durationMs, const juce::MemoryBlock& overview, const juce::MemoryBlock& seeker,
                                   const juce::MemoryBlock& detail) override
    {
        ++stores;
        put (assetId, fingerprint, 3, sampleRate, durationMs, overview, seeker, detail);
        return true;
    }

    // Leaves files alone, so a deleted asset can still be back-filled. Answers true even when
    // there was no row.
    bool deleteWaveforms (const juce::String& assetId) override
    {
        for (const auto* r : { "overview", "seeker", "detail" })
            rows.erase (assetId + "|" + r);
        return true;
    }

    std::optional<juce::File> resolvePlayableFile (const juce::String& assetId) const override
    {
        const auto it = files.find (assetId);
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }

    void put (const juce::String& assetId, const juce::String& fingerprint, int32_t version, int32_t rate, int32_t durationMs,
              const juce::MemoryBlock& overview, const juce::MemoryBlock& seeker, const juce::MemoryBlock& detail)
    {
        const std::pair<WaveformResolution, const juce::MemoryBlock*> sets[] = {
            { WaveformResolution::overview, &overview }, { WaveformResolution::seeker, &seeker }, { WaveformResolution::detail, &detail }
        };
        for (const auto& [r, payload] : sets)
        {
            MediaWaveformRow row;
            row.assetId = assetId;
            row.fingerprint = fingerprint;
            row.formatVersion = version;
            row.resolution = r;
            // Bins are counted from bytes, 4 for a seeker bin and 14 for the others: 28672 / 14
            // gives 2048, and 2048 / 4 gives 512.
            row.binCount = (int32_t) (payload->getSize() / (r == WaveformResolution::seeker ? 4 : 14));
            row.channels = 1;
            row.sampleRate = rate;
            row.durationMs = durationMs;
            row.payload = *payload;
            rows[assetId + "|" + waveformResolutionName (r)] = row;
        }
    }

    std::map<juce::String, MediaWaveformRow> rows;
    std::map<juce::String, juce::File> files;
    mutable int loads = 0;
    int stores = 0;
};

class WaveformProviderTest : public ::testing::Test
{
protected:
    // A 2 s tone file for the asset, its rows stored as an import would.
    juce::File addAsset (const juce::String& id, int version = 3)
    {
        const auto file = temp.file (id + ".wav");
        EXPECT_TRUE (test::writeWav (file, test::makeSine (2, 96000, 48000.0, 440.0, 0.5f), 48000.0, 16));
        store.files[id] = file;
        juce::MemoryBlock overview, seeker, detail;
        // These peaks are made up rather than measured from the tone. The 300 detail bins below
        // match 2 s at 150 a second.
        std::vector<WaveformBin> bins (2048, WaveformBin { -0.5f, 0.5f, 0.35f, 0, 0, 0, 0 });
        overview = encodeWaveformPayload (WaveformResolution::overview, bins);
        seeker = encodeWaveformPayload (WaveformResolution::seeker, std::vector<WaveformBin> (512, bins[0]));
        detail = encodeWaveformPayload (WaveformResolution::detail, std::vector<WaveformBin> (300, bins[0]));
        // The file has to be on disk by now, because the fingerprint takes its size and time. 2000
        // is the length in ms of 96000 frames at 48000 Hz; another number would make the rows look
        // stale.
        store.put (id, waveformFingerprint (file, 2000), version, 48000, 2000, overview, seeker, detail);
        return file;
    }

    // Calls get until the back-fill has been stored and the set is valid.
    WaveformPeakSet getUntilValid (WaveformProvider& provider, const juce::String& id, WaveformResolution r)
    {
        // An idle worker alone proves nothing, since the first get may be the call that queues the
        // job, so each turn waits and asks again. The sleeps add up to 5 s.
        for (int i = 0; i < 1000; ++i)
        {
            provider.backfillWorker().waitUntilIdle (10000);
            const auto set = provider.get (id, r);
            if (set.valid)
                return set;
            juce::Thread::sleep (5);
        }
        // An invalid set, so callers fail on valid rather than hang.
        return {};
    }

    test::TempFolder temp;
    MemoryWaveformStore store;
};

TEST_F (WaveformProviderTest, StoredRowsAreServedAndCached)
{
    addAsset ("a");
    WaveformProvider provider (store);
    EXPECT_FALSE (provider.get ({}, WaveformResolution::overview).valid);

    const auto set = provider.get ("a", WaveformResolution::overview);
    ASSERT_TRUE (set.valid);
    EXPECT_EQ (set.formatVersion, 3);
    EXPECT_EQ (set.bins.size(), 2048u);
    EXPECT_NEAR (set.bins[5].max, 0.5f, 1.0f / 32767);
    // Taken after the first get, so any rise means that the second went back to the store.
    const int loads = store.loads;
    EXPECT_TRUE (provider.get ("a", WaveformResolution::overview).valid);
    EXPECT_EQ (store.loads, loads); // a hit reads no row
    EXPECT_TRUE (provider.backfillWorker().waitUntilIdle (0));
    EXPECT_EQ (provider.backfillWorker().completedJobs(), 0);
}

TEST_F (WaveformProviderTest, OldFormatIsBackfilledOnceAndServedAfterwards)
{
    addAsset ("old", 2);
    WaveformProvider provider (store);
    // Ten calls for the same stale asset must end in a single job, as the counts below check.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (provider.get ("old", WaveformResolution::detail).valid);
    const auto set = getUntilValid (provider, "old", WaveformResolution::detail);
    ASSERT_TRUE (set.valid);
    EXPECT_EQ (set.formatVersion, 3);
    EXPECT_EQ (set.bins.size(), 300u);
    EXPECT_GT (set.bins[100].max, 0.4f); // the mix of two tones
    EXPECT_EQ (store.stores, 1);
    EXPECT_EQ (provider.backfillWorker().completedJobs(), 1);
}

TEST_F (WaveformProviderTest, TouchedFileAnswersInvalidUntilBackfilled)
{
    const auto file = addAsset ("t");
    WaveformProvider provider (store);
    ASSERT_TRUE (provider.get ("t", WaveformResolution::seeker).valid);
    // Only the time changes, not the audio, yet that changes the fingerprint, so the set cached a
    // moment ago may no longer be served.
    file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (5));
    EXPECT_FALSE (provider.get ("t", WaveformResolution::seeker).valid);
    EXPECT_TRUE (getUntilValid (provider, "t", WaveformResolution::seeker).valid);
    EXPECT_EQ (store.stores, 1);
}

TEST_F (WaveformProviderTest, MissingRowsAreBackfilledAndSubscribersHear)
{
    addAsset ("m");
    store.deleteWaveforms ("m");
    WaveformProvider provider (store);
    int heard = 0;
    auto subscription = provider.subscribe ("m", WaveformResolution::overview, [&] (const WaveformPeakSet& s) { heard += s.valid ? 1 : 0; });
    ASSERT_TRUE (getUntilValid (provider, "m", WaveformResolution::overview).valid);
    EXPECT_EQ (heard, 1);

    // invalidate drops the fresh rows until the next back-fill is stored.
    provider.invalidate ("m");
    EXPECT_TRUE (store.rows.empty());
    // With the subscription released, the second back-fill must leave heard at 1.
    subscription.release();
    EXPECT_TRUE (getUntilValid (provider, "m", WaveformResolution::overview).valid);
    EXPECT_EQ (heard, 1);
}

TEST_F (WaveformProviderTest, SixtyFifthKeyEvictsTheLeastRecentlyUsed)
{
    for (int i = 0; i < 65; ++i)
        addAsset ("k" + juce::String (i));
    WaveformProvider provider (store);
    // The cache holds 64 sets. Filling it in order makes k0 the oldest, so k64 pushes it out.
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE (provider.get ("k" + juce::String (i), WaveformResolution::overview).valid);
    int loads = store.loads;
    provider.get ("k64", WaveformResolution::overview);
    EXPECT_EQ (store.loads, loads);     // still cached
    provider.get ("k0", WaveformResolution::overview);
    EXPECT_EQ (store.loads, loads + 1); // evicted, read again
}

TEST (WaveformBackfillWorker, OneJobPerQueuedAssetInOrder)
{
    std::mutex m;
    std::vector<juce::String> ran;
    // Holds the first job until all twenty calls are in, so repeats of a and b meet an asset that
    // is still queued or running and add no job.
    std::atomic<bool> release { false };
    WaveformBackfillWorker worker ([&] (const juce::String& id)
                                   {
                                       while (! release.load())
                                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                       std::lock_guard<std::mutex> lock (m);
                                       ran.push_back (id);
                                   });
    for (int i = 0; i < 10; ++i)
    {
        worker.enqueue ("a");
        worker.enqueue ("b");
    }
    // An empty id is ignored, so only two jobs complete.
    worker.enqueue ({});
    EXPECT_FALSE (worker.waitUntilIdle (0));
    release = true;
    ASSERT_TRUE (worker.waitUntilIdle (10000));
    EXPECT_EQ (ran, (std::vector<juce::String> { "a", "b" }));
    EXPECT_EQ (worker.completedJobs(), 2);
    worker.stop();
    // After stop new work is dropped, so nothing is left to wait for.
    worker.enqueue ("c");
    EXPECT_TRUE (worker.waitUntilIdle (0));
}

// The program's end with a back-fill stuck in a read that never returns:
// the bounded stop answers false once its time is up, drops the queue, and
// once the read returns the worker stops as usual.
TEST (WaveformBackfillWorker, TheEndsStopIsBoundedWhileAJobIsStuckInARead)
{
    // Declared before the worker, whose job uses them by reference, so they outlive it.
    std::atomic<bool> started { false }, readReturns { false };
    std::atomic<int> ran { 0 };
    WaveformBackfillWorker worker ([&] (const juce::String&)
                                   {
                                       started = true;
                                       readReturns.wait (false);
                                       ++ran;
                                   });
    worker.enqueue ("stuck");
    worker.enqueue ("queued");
    // Without this wait the stop could come before the job is taken up, find it still in the queue
    // and drop it, and nothing would be stuck.
    ASSERT_TRUE (test::pollUntil ([&] { return started.load(); }));

    EXPECT_FALSE (worker.stopWithin (50));
    // The value has to change before the notify: a waiter woken while it is still false goes back
    // to sleep.
    readReturns = true;
    readReturns.notify_all();
    EXPECT_TRUE (worker.stopWithin (test::stateWaitMs));
    EXPECT_EQ (ran.load(), 1); // the queued one went
    worker.enqueue ("later");
    EXPECT_TRUE (worker.waitUntilIdle (0));
}
} // namespace
} // namespace plinova

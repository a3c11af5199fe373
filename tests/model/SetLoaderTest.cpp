/*
 * Covers loading Set files on background threads and checking such a load against the model that
 * was opened synchronously. A request returns a generation and runs a load function; finished
 * results are collected with takeCompleted, and a newer request or a cancel keeps older ones from
 * being delivered. Some tests inject a load function that blocks or waits for its cancel, to fix
 * the order of events, while others read real files through makeSetReadLoadFn. The shadow tests
 * send a load through the validator and check both its log lines and the comparisons behind them.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryAssetLookup.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "model/SQLiteSetStore.h"
#include "model/SetLoadShadow.h"
#include "model/SetLoader.h"
#include "model/SetModel.h"

#include <mutex>

namespace plinova
{
namespace
{

// Uses EXPECT, since ASSERT needs a function that returns void. The store ends with this function,
// before a loader opens the same file.
juce::File saveSet (const juce::File& file, SetModel& model)
{
    SQLiteSetStore store;
    EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
    EXPECT_TRUE (store.save (model));
    return file;
}

// Fills five pads of the first Bank so that loads meet both kinds of cart: slots 0, 2 and 4 have a
// media asset id, slots 1 and 3 have none. Gains differ per slot, for example -4.5 dB at slot 3,
// so mixed-up carts would show.
void fillModel (SetModel& model)
{
    for (int slot = 0; slot < 5; ++slot)
    {
        auto* c = model.getOrCreateCart (0, slot);
        c->name = "Cue " + juce::String (slot);
        c->filePath = "/audio/cue" + juce::String (slot) + ".wav";
        c->mediaAssetId = slot % 2 == 0 ? "media_" + juce::String (slot) : juce::String();
        c->gainDb = -1.5f * (float) slot;
    }
}

// Collects results over several polls, because takeCompleted hands each one out once. On a timeout
// it returns what has arrived so far, so callers must check the size before they index.
std::vector<LoadedSet> waitForResults (SetLoader& loader, size_t count, int timeoutMs = test::stateWaitMs)
{
    std::vector<LoadedSet> results;
    test::runMessageLoopUntil ([&]
    {
        for (auto& r : loader.takeCompleted())
            results.push_back (std::move (r));
        return results.size() >= count;
    }, timeoutMs);
    return results;
}
} // namespace

TEST (SetLoader, LatestRequestWinsAndEarlierOnesNeverDeliver)
{
    // Manual reset: once signalled the gate stays open, so one signal releases both the first and
    // the second load. Gate, mutex and list are declared before the loader, which uses them by
    // reference and is destroyed first.
    juce::WaitableEvent gate (true);
    std::mutex mutex;
    juce::StringArray started;
    SetLoader loader ([&] (const SetLoadRequest& request, const SetLoader::CancelProbe& cancelled)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            started.add (request.file.getFileName());
        }
        // The first and the second load hold until the test has made every
        // later request (a second that ended before the third was asked for
        // would have been the latest then).
        if (request.file.getFileName() != "third")
            gate.wait (10000);
        LoadedSet result;
        result.ok = true;
        result.file = request.file;
        return result;
    });

    loader.request (juce::File ("/tmp/first"), nullptr, {}, 0, SetLoadKindApply);
    // The first load must be under way before the second request, or it could be replaced without
    // ever having run.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { std::lock_guard<std::mutex> l (mutex); return started.size() == 1; }));
    loader.request (juce::File ("/tmp/second"), nullptr, {}, 0, SetLoadKindApply);
    const auto third = loader.request (juce::File ("/tmp/third"), nullptr, {}, 0, SetLoadKindApply);
    gate.signal();

    const auto results = waitForResults (loader, 1);
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].file.getFileName(), "third");
    // The generation returned by request ties a delivered result to the request that asked for it.
    EXPECT_EQ (results[0].generation, third);
    EXPECT_EQ (results[0].kind, SetLoadKindApply);
    // The second went to a thread of its own while the first was under way
    // (which may hang in a read); started or not, it never delivers.
    EXPECT_TRUE (loader.takeCompleted().empty());
}

// A Set file that hangs in its read (a share that no longer answers; the
// read does not see the cancel) holds up no other: the next request is
// served at once on a thread of its own, and the loader's end waits for the
// stuck one only its time. When that read returns after the loader has gone,
// its thread touches only what it holds (AddressSanitizer stops the test at
// any read of the loader's freed memory), delivers nothing and lets go.
TEST (SetLoader, ARequestIsServedAtOnceWhileALoadBeforeIsStuckInARead)
{
    for (const bool stoppedFirst : { true, false })
    {
        SCOPED_TRACE (stoppedFirst ? "ended with stopWithin, then destroyed" : "destroyed");
        test::StuckReads stuck;
        // A fresh capture for each pass, so the count below covers this loader alone.
        test::LogCapture log;
        // The state is captured by value: the stuck thread still needs it after the loader has
        // gone.
        auto loader = std::make_unique<SetLoader> ([state = stuck.state()] (const SetLoadRequest& request, const SetLoader::CancelProbe&)
        {
            state->hold (request.file);
            LoadedSet result;
            result.ok = true;
            result.file = request.file;
            return result;
        });
        loader->request (juce::File ("/tmp/stuck.plinova"), nullptr, {}, 0, SetLoadKindApply);
        // The next request must find the first one already inside its read, otherwise nothing
        // would be stuck yet.
        ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));
        const auto next = loader->request (juce::File ("/tmp/next.plinova"), nullptr, {}, 0, SetLoadKindApply);
        const auto results = waitForResults (*loader, 1);
        ASSERT_EQ (results.size(), 1u);
        EXPECT_EQ (results[0].file.getFileName(), "next.plinova");
        EXPECT_EQ (results[0].generation, next);
        // One thread is held in the read; the other served the second request.
        EXPECT_EQ (loader->runningThreads(), 2);

        if (stoppedFirst)
        {
            // False because the stuck thread can't end within 50 ms. The idle one does end, which
            // leaves one running.
            EXPECT_FALSE (loader->stopWithin (50));
            EXPECT_TRUE (test::pollUntil ([&] { return loader->runningThreads() == 1; }));
        }
        loader.reset();
        // Logged once in both passes: destroying the loader after stopWithin doesn't report the
        // same thread again.
        EXPECT_EQ (log.count ("[set-loader] left running, stuck in a read"), 1) << log.lines().joinIntoString ("\n");
        stuck.release();
        // Falls to 0 when the released thread has dropped its copy of the state, which shows that
        // it really ended.
        ASSERT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    }
}

TEST (SetLoader, CancelDuringLoadDeliversNothingAndShutdownIsBounded)
{
    // Atomic because the load's thread writes them while the test's thread polls them.
    std::atomic<bool> running { false }, sawCancel { false };
    auto loader = std::make_unique<SetLoader> ([&] (const SetLoadRequest&, const SetLoader::CancelProbe& cancelled)
    {
        running = true;
        // The load ends only when it sees the cancel, so a cancel that never came would leave it
        // spinning.
        while (! cancelled())
            juce::Thread::sleep (1);
        sawCancel = true;
        LoadedSet result;
        result.fault = SetLoadFaultCancelled;
        return result;
    });

    loader->request (juce::File ("/tmp/a"), nullptr, {}, 0, SetLoadKindShadow);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return running.load(); }));
    loader->cancelPending();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sawCancel.load(); }));
    EXPECT_TRUE (loader->takeCompleted().empty());

    // Cleared before the second request; values left from the first load would satisfy the checks
    // below without a second load.
    running = false;
    sawCancel = false;
    loader->request (juce::File ("/tmp/b"), nullptr, {}, 0, SetLoadKindShadow);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return running.load(); }));
    // Destroying the loader is the only cancel here. The flags are declared before it, so they are
    // still alive when the load writes to them.
    loader.reset();
    EXPECT_TRUE (sawCancel.load()) << "the shutdown did not cancel the running load; it gave up on the thread";
}

TEST (SetLoader, OpenFailuresCarryFaultAndText)
{
    test::TempFolder temp;
    const auto old = temp.file ("old.plinova");
    {
        // The inner scope closes this connection before the loader opens the file.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (old));
        ASSERT_TRUE (db.exec ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version = 12;"));
    }

    SetLoader loader (makeSetReadLoadFn (SQLiteSetStore::ReadOnly));
    // A missing file and one with an old schema end in the same fault and the same form of error
    // text.
    for (const auto& file : { temp.file ("missing.plinova"), old })
    {
        loader.request (file, nullptr, {}, 0, SetLoadKindApply);
        const auto results = waitForResults (loader, 1);
        ASSERT_EQ (results.size(), 1u) << file.getFileName();
        EXPECT_FALSE (results[0].ok);
        EXPECT_EQ (results[0].fault, SetLoadFaultOpenFailed);
        EXPECT_EQ (results[0].error, "createOrOpen failed: " + file.getFullPathName());
    }
    // A read-only open must not create the file it failed to find.
    EXPECT_FALSE (temp.file ("missing.plinova").exists());
}

TEST (SetLoader, ApplyLoadReadsContentWithoutDerivations)
{
    test::TempFolder temp;
    SetModel model;
    fillModel (model);
    const auto file = saveSet (temp.file ("show.plinova"), model);

    SetLoader loader (makeSetReadLoadFn (SQLiteSetStore::ReadOnly));
    loader.request (file, nullptr, {}, 0, SetLoadKindApply);
    const auto results = waitForResults (loader, 1);
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results[0].ok);
    EXPECT_EQ (results[0].fault, SetLoadFaultNone);
    EXPECT_EQ (results[0].content.carts.size(), 5u);
    // The four Banks are the ones every new model starts with; fillModel adds only carts.
    EXPECT_EQ (results[0].content.banks.size(), 4u);
    // A load of the Apply kind brings the content alone: no playback inputs and no preload
    // candidates.
    EXPECT_TRUE (results[0].playbackInputs.empty());
    EXPECT_TRUE (results[0].candidates.empty());
    EXPECT_TRUE (loader.takeCompleted().empty());
}

TEST (SetLoadShadow, MatchingLoadLogsMatchLines)
{
    test::TempFolder temp;
    juce::ApplicationProperties properties;
    configureAppSettingsProperties (properties);
    AppSettingsStore settings (properties);

    SetModel model;
    fillModel (model);
    const auto file = saveSet (temp.file ("show.plinova"), model);
    // The library is never opened; both sides resolve against the same lookup, so the comparison
    // can still match.
    MediaLibrary library;
    const MediaLibraryAssetLookup lookup (library);
    SetLoader loader (makeSetReadLoadFn (SQLiteSetStore::ReadOnly));
    SetLoadShadowValidator shadow;
    test::LogCapture log;

    ASSERT_TRUE (settings.setBool (setLoadAsyncShadowKey, false));
    // With the setting off, no load is requested and the answer is false.
    EXPECT_FALSE (shadow.requestAfterSynchronousOpen (settings, loader, file, model, lookup, { model.banks[0].id }, {}));

    ASSERT_TRUE (settings.setBool (setLoadAsyncShadowKey, true));
    ASSERT_TRUE (shadow.requestAfterSynchronousOpen (settings, loader, file, model, lookup, { model.banks[0].id }, {}));
    const auto gen = juce::String (shadow.recordedGeneration());

    ASSERT_TRUE (test::runMessageLoopUntil ([&]
    {
        // Each turn collects what the loader has finished and compares it. The lines for usage,
        // resolve and preload are read right after the wait, so they must be in the log by the
        // time the gen= line is.
        shadow.drain (loader, model, lookup, {});
        return log.linesStartingWith ("[set-shadow] gen=").size() > 0;
    }));
    EXPECT_EQ (log.linesStartingWith ("[set-shadow] gen=")[0], "[set-shadow] gen=" + gen + " match=true mismatches=0");
    EXPECT_EQ (log.linesStartingWith ("[set-shadow] cueUsage")[0], "[set-shadow] cueUsage gen=" + gen + " match=true mismatches=0");
    EXPECT_EQ (log.linesStartingWith ("[set-shadow] resolve")[0], "[set-shadow] resolve gen=" + gen + " match=true mismatches=0");
    EXPECT_EQ (log.linesStartingWith ("[set-shadow] preload")[0], "[set-shadow] preload gen=" + gen + " match=true mismatches=0");
    ASSERT_TRUE (settings.setBool (setLoadAsyncShadowKey, false));
}

TEST (SetLoadShadow, ComparisonsCountEveryDifference)
{
    SetModel model;
    fillModel (model);
    SetSnapshot loaded;
    loaded.stableSetId = model.stableSetId;
    loaded.banks = model.banks;
    // Carts are copied by value out of the model's pointers, so later edits to either side don't
    // reach the other.
    for (const auto& c : model.carts)
        loaded.carts.push_back (*c);

    EXPECT_TRUE (compareLoadedSets (loaded, model).match);

    loaded.banks.push_back (makeDefaultBank (4, 99));
    loaded.banks[0].name = "Renamed";
    loaded.carts[1].gainDb = std::numeric_limits<float>::quiet_NaN();
    model.carts[1]->gainDb = std::numeric_limits<float>::quiet_NaN();
    const auto diff = compareLoadedSets (loaded, model);
    EXPECT_FALSE (diff.match);
    EXPECT_EQ (diff.mismatches, 3);
    // The Bank count is compared before the fields of the Banks, so it comes first although a name
    // differs too.
    EXPECT_EQ (diff.firstField, "banks.size");

    CueUsageRow row;
    row.stableBankId = "b";
    row.slot = 1;
    const auto usage = compareCueUsage ({ row, row }, { row });
    // The surplus row counts once, through the size.
    EXPECT_EQ (usage.mismatches, 1);
    EXPECT_EQ (usage.firstField, "rows.size");

    PlaybackInput a, b, extra;
    a.cartId = b.cartId = 1;
    extra.cartId = 9;
    const auto inputs = comparePlaybackInputs ({ a }, { b, extra });
    // Carts are matched by id: cart 1 agrees, and cart 9, which only the second list has, accounts
    // for both mismatches.
    EXPECT_EQ (inputs.mismatches, 2);
    EXPECT_EQ (inputs.firstCartId, 9);
    EXPECT_EQ (inputs.firstField, "cartMissingInA");

    // Both lists hold the same two candidates, but position matters: each index differs. The cart
    // id reported is the first list's.
    const auto order = compareCandidateLists ({ { 1, 1, true }, { 2, 1, true } }, { { 2, 1, true }, { 1, 1, true } });
    EXPECT_EQ (order.mismatches, 2);
    EXPECT_EQ (order.firstField, "candidate[0].cartId");
    EXPECT_EQ (order.firstCartId, 1);
}
} // namespace plinova

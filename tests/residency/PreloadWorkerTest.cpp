#include "residency/CacheTestAudio.h"

#include "common/AdtsTestFiles.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "common/TestSupport.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "platform/OpenedFileInputStream.h"
#include "residency/CueDecoder.h"
#include "residency/CueDurationProbe.h"
#include "residency/PreloadWorker.h"
#include "residency/SampleCache.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

namespace plinova
{
namespace
{
// A worker whose full decodes are stand-ins: files named "block*" wait on a
// gate; every other file decodes at once into a tiny buffer.
class PreloadWorkerTest : public ::testing::Test
{
protected:
    PreloadWorkerTest()
    {
        cache.setFullDecoder ([this] (juce::AudioFormatManager&, const juce::File& file, double rate) {
            {
                std::lock_guard<std::mutex> lock (mutex);
                started.push_back (file.getFileName());
            }
            if (file.getFileName().startsWith ("block"))
                gate.wait (5000);
            auto buffer = std::make_unique<SampleBuffer>();
            buffer->sampleRate = rate;
            buffer->audio.setSize (2, 16);
            buffer->sourceFile = file;
            return buffer;
        });
        worker = std::make_unique<PreloadWorker> (&cache, 1);
        worker->setFullCallback ([this] (PreloadWorker::Result&& r) { delivered.push_back (std::move (r)); });
        worker->setHeadCallback ([this] (PreloadWorker::Result&& r) { heads.push_back (std::move (r)); });
    }

    ~PreloadWorkerTest() override
    {
        gate.signal();
        worker.reset();
    }

    juce::File audioFile (const juce::String& name)
    {
        auto file = temp.file (name);
        if (! file.existsAsFile())
            file.replaceWithText ("x"); // the stand-in decoder does not read it; it must be a regular file
        return file;
    }

    bool startedCount (size_t n)
    {
        return test::runMessageLoopUntil ([&] {
            std::lock_guard<std::mutex> lock (mutex);
            return started.size() >= n;
        });
    }

    test::TempFolder temp;
    SampleCache cache;
    std::unique_ptr<PreloadWorker> worker;
    juce::WaitableEvent gate { true };
    std::mutex mutex;
    std::vector<juce::String> started;
    std::vector<PreloadWorker::Result> delivered;
    std::vector<PreloadWorker::Result> heads;
};

TEST (PreloadWorkerThreads, DecodePoolSizeFollowsProcessors)
{
    struct Case
    {
        int processors, threads;
    };
    for (const auto& c : { Case { 1, 1 }, Case { 2, 1 }, Case { 3, 2 }, Case { 8, 7 }, Case { 13, 12 }, Case { 32, 12 } })
        EXPECT_EQ (PreloadWorker::decodeThreadCountFor (c.processors), c.threads) << c.processors;

    SampleCache cache;
    PreloadWorker worker (&cache);
    EXPECT_EQ (worker.decodeThreadCount(), PreloadWorker::decodeThreadCountFor (juce::SystemStats::getNumCpus()));
}

TEST_F (PreloadWorkerTest, BurstArrivesInOneDeliveryInPostingOrder)
{
    worker->setSampleRate (44100.0);
    worker->setSampleRate (0.0); // ignored
    for (int i = 0; i < 50; ++i)
        worker->enqueueFull (i, audioFile ("cue" + juce::String (i) + ".wav"));

    // Let every job finish without running the message loop, then deliver once.
    ASSERT_TRUE (test::pollUntil ([&] { return worker->pendingJobs() == 0; }));
    EXPECT_TRUE (delivered.empty()) << "results reach the callbacks only on the message thread";

    ASSERT_TRUE (test::runPendingMessages());
    ASSERT_EQ (delivered.size(), 50u);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (delivered[(size_t) i].cartId, i);
        EXPECT_TRUE (worker->isCurrent (delivered[(size_t) i]));
        EXPECT_EQ (delivered[(size_t) i].kind, preloadJobFull);
        EXPECT_EQ (delivered[(size_t) i].trimEndMs, -1);
        ASSERT_NE (delivered[(size_t) i].buffer, nullptr);
        EXPECT_EQ (delivered[(size_t) i].buffer->sampleRate, 44100.0);
    }
}

TEST_F (PreloadWorkerTest, CancelDropsQueuedJobsAndStampsRunningOnesStale)
{
    gate.reset();
    worker->enqueueFull (1, audioFile ("block-1.wav"));
    for (int i = 2; i <= 5; ++i)
        worker->enqueueFull (i, audioFile ("queued-" + juce::String (i) + ".wav"));
    ASSERT_TRUE (startedCount (1));

    const auto before = worker->generation();
    worker->cancelAll();
    EXPECT_EQ (worker->generation(), before + 1);
    worker->enqueueFull (9, audioFile ("after-cancel.wav"));
    gate.signal();

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return delivered.size() >= 2; }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return worker->pendingJobs() == 0; }));
    // Every job has posted its result: once the messages posted so far are
    // through, nothing more can arrive.
    ASSERT_TRUE (test::runPendingMessages());

    ASSERT_EQ (delivered.size(), 2u) << "queued jobs of the old generation never ran";
    EXPECT_EQ (delivered[0].cartId, 1);
    EXPECT_FALSE (worker->isCurrent (delivered[0])) << "the running job still posts, stamped with the old generation";
    EXPECT_EQ (delivered[0].generation, before);
    EXPECT_EQ (delivered[1].cartId, 9);
    EXPECT_TRUE (worker->isCurrent (delivered[1]));
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (started.size(), 2u);
}

// A Set switch cancels everything but the carried decodes: queued ones still
// run and results waiting for delivery are kept, whatever the generation. A
// full cancel (a device rate change, a library reset) drops them too.
TEST_F (PreloadWorkerTest, SetSwitchCancelKeepsCarriedDecodes)
{
    gate.reset();
    worker->enqueueUrgentFull (1, audioFile ("block-urgent.wav"));
    ASSERT_TRUE (startedCount (1));
    worker->enqueueCarriedFull (-1, audioFile ("carried-queued.wav"));
    worker->enqueueUrgentFull (2, audioFile ("urgent-queued.wav"));
    worker->cancelAllButCarried();
    gate.signal();

    auto waitIdleWithoutDelivery = [&] { return test::pollUntil ([&] { return worker->pendingJobs() == 0; }); };
    ASSERT_TRUE (waitIdleWithoutDelivery());
    // A carried decode finished but not yet delivered when the next switch comes.
    worker->enqueueCarriedFull (-2, audioFile ("carried-waiting.wav"));
    ASSERT_TRUE (waitIdleWithoutDelivery());
    worker->cancelAllButCarried();
    ASSERT_TRUE (test::runPendingMessages());

    std::vector<int> ids;
    for (const auto& r : delivered)
    {
        ids.push_back (r.cartId);
        EXPECT_EQ (r.carried, r.cartId < 0);
        if (r.carried)
        {
            EXPECT_NE (r.buffer, nullptr);
        }
    }
    EXPECT_EQ (ids, (std::vector<int> { -1, -2 })) << "the running urgent job's stale result went with the second cancel, the queued one never ran";

    delivered.clear();
    worker->enqueueCarriedFull (-3, audioFile ("carried-dropped.wav"));
    ASSERT_TRUE (waitIdleWithoutDelivery());
    worker->cancelAll();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_TRUE (delivered.empty());
}

TEST_F (PreloadWorkerTest, DecodesNobodyTakesAreFreedOnTheReaperThread)
{
    // Finished but not yet delivered when a Set switch cancels: the buffer
    // goes to the cache's reaper, not freed on the cancelling thread.
    worker->enqueueFull (1, audioFile ("finished.wav"));
    ASSERT_TRUE (test::pollUntil ([&] { return worker->pendingJobs() == 0; }));

    worker->cancelAll();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return cache.buffersFreed() == 1; }));
    EXPECT_TRUE (delivered.empty());

    // Delivered but not taken by the receiver (a stale generation, a pad
    // that got another file): the same.
    worker->setFullCallback ([this] (PreloadWorker::Result&& r) {
        PreloadWorker::Result seen;
        seen.cartId = r.cartId;
        delivered.push_back (std::move (seen));
    });
    worker->enqueueFull (2, audioFile ("not-taken.wav"));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return delivered.size() == 1; }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return cache.buffersFreed() == 2; }));
}

// A press's urgent decode of a cue whose preload is running is not decoded a
// second time (a long cue would be held twice): it comes back as a
// duplicate, and the running decode's result serves both.
TEST_F (PreloadWorkerTest, AnUrgentDecodeOfACueBeingDecodedIsNotRunTwice)
{
    gate.reset();
    const auto file = audioFile ("block-long.wav");
    worker->enqueueFull (1, file);
    ASSERT_TRUE (startedCount (1));
    worker->enqueueUrgentFull (1, file);
    worker->enqueueUrgentFull (2, audioFile ("other.wav")); // another cue decodes beside it
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return delivered.size() == 2; }));
    EXPECT_TRUE (delivered[0].duplicate);
    EXPECT_EQ (delivered[0].cartId, 1);
    EXPECT_EQ (delivered[0].buffer, nullptr);
    EXPECT_FALSE (delivered[1].duplicate);
    EXPECT_EQ (delivered[1].cartId, 2);

    gate.signal();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return delivered.size() == 3; }));
    EXPECT_EQ (delivered[2].cartId, 1);
    EXPECT_NE (delivered[2].buffer, nullptr);
    EXPECT_FALSE (delivered[2].duplicate);
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (started, (std::vector<juce::String> { "block-long.wav", "other.wav" })) << "one decode of the long cue";
}

// The program's end with a decode stuck in a read that never returns (a
// file on a share that no longer answers): the bounded stop answers false
// once its time is up, the queued jobs are gone, and once the read returns
// the worker ends as usual.
TEST_F (PreloadWorkerTest, TheEndsStopIsBoundedWhileADecodeIsStuckInARead)
{
    juce::WaitableEvent readReturns { true };
    cache.setFullDecoder ([&] (juce::AudioFormatManager&, const juce::File& file, double rate) {
        {
            std::lock_guard<std::mutex> lock (mutex);
            started.push_back (file.getFileName());
        }
        if (file.getFileName().startsWith ("stuck"))
            readReturns.wait (-1);
        auto buffer = std::make_unique<SampleBuffer>();
        buffer->sampleRate = rate;
        buffer->sourceFile = file;
        return buffer;
    });
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); }
    } release { readReturns };

    worker->enqueueFull (1, audioFile ("stuck-a.wav"));
    worker->enqueueUrgentFull (2, audioFile ("stuck-b.wav"));
    worker->enqueueFull (3, audioFile ("queued.wav"));
    ASSERT_TRUE (startedCount (2));

    EXPECT_FALSE (worker->stopJobsWithin (50));
    EXPECT_EQ (worker->pendingJobs(), 2); // the two stuck; the queued one went

    readReturns.signal();
    EXPECT_TRUE (worker->stopJobsWithin (test::stateWaitMs));
    EXPECT_EQ (worker->pendingJobs(), 0);
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (started.size(), 2u);
}

TEST_F (PreloadWorkerTest, UrgentDecodeRunsBesideAFullBacklog)
{
    gate.reset();
    for (int i = 0; i < 20; ++i)
        worker->enqueueFull (i, audioFile ("block-" + juce::String (i) + ".wav"));
    ASSERT_TRUE (startedCount (1));

    worker->enqueueUrgentFull (99, audioFile ("pressed.wav"));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! delivered.empty(); }));
    EXPECT_EQ (delivered.front().cartId, 99);
    EXPECT_NE (delivered.front().buffer, nullptr);
    EXPECT_EQ (delivered.size(), 1u) << "the backlog is still blocked";
    gate.signal();
}

TEST_F (PreloadWorkerTest, HeadJobsDecodeRealFilesAndReportShortCues)
{
    const auto longCue = temp.file ("long.wav");
    const auto shortCue = temp.file ("short.wav");
    ASSERT_TRUE (test::writeToneWav (longCue, 2, 44100.0, 44100 * 3));
    ASSERT_TRUE (test::writeToneWav (shortCue, 2, 48000.0, 4800));

    worker->enqueueHead (1, longCue, 0, 1.0, 0, -1); // nothing queued
    EXPECT_EQ (worker->pendingJobs(), 0);

    worker->enqueueHead (1, longCue, 9600, 1.0, 1500, -1);
    worker->enqueueHead (2, shortCue, 9600, 1.0, 0, -1);
    worker->enqueueHead (3, temp.file ("missing.wav"), 9600, 1.0, 0, -1);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return heads.size() == 3; }));

    ASSERT_NE (heads[0].buffer, nullptr);
    EXPECT_EQ (heads[0].kind, preloadJobHead);
    EXPECT_EQ (heads[0].trimStartMs, 1500);
    EXPECT_TRUE (heads[0].buffer->isHead);
    EXPECT_EQ (heads[0].buffer->headFrames, 9600);
    EXPECT_EQ (heads[0].buffer->headStartFrame, 72000) << "1.5 s trim at 44100 Hz for a 48000 Hz device";
    EXPECT_DOUBLE_EQ (heads[0].buffer->sourceLengthSeconds, 3.0);

    EXPECT_EQ (heads[1].buffer, nullptr);
    EXPECT_TRUE (heads[1].skippedBelowThreshold);
    EXPECT_EQ (heads[2].buffer, nullptr);
    EXPECT_FALSE (heads[2].skippedBelowThreshold);
    EXPECT_TRUE (delivered.empty());
}

// End to end: the worker decodes through the disk cache; the message thread
// installs; the writer stores the entry; the next load of the same file skips
// the decode.
TEST (PreloadWorkerDiskCache, SecondPreloadIsServedFromDisk)
{
    test::TempFolder temp;
    const auto source = temp.file ("cue.wav");
    ASSERT_TRUE (test::writeToneWav (source, 2, 48000.0, 48000));

    SampleCache cache;
    std::atomic<int> decodes { 0 };
    cache.setFullDecoder ([&] (juce::AudioFormatManager& f, const juce::File& file, double rate) {
        ++decodes;
        return decodeFullBuffer (f, file, rate);
    });
    cache.setDiskCacheFolder (temp.file ("cache"));

    PreloadWorker worker (&cache);
    std::vector<PreloadWorker::Result> results;
    worker.setFullCallback ([&] (PreloadWorker::Result&& r) { results.push_back (std::move (r)); });

    worker.enqueueFull (1, source);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return results.size() == 1; }));
    ASSERT_NE (cache.installFull (1, std::move (results[0].buffer)), nullptr);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return cache.pendingDiskWrites() == 0; }));

    worker.enqueueFull (2, source);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return results.size() == 2; }));
    ASSERT_NE (results[1].buffer, nullptr);
    EXPECT_EQ (decodes.load(), 1);
    EXPECT_EQ (results[1].buffer->sourceLengthSeconds, 0.0) << "restored from the disk cache";
    EXPECT_EQ (results[1].buffer->audio.getNumSamples(), 48000);
}

// A full decode refused for the cue's length, or for what the whole decodes
// hold now, comes back as such with the reason; a file that cannot be read
// is a failure.
TEST (PreloadWorkerRefusals, ACueTooLongToHoldIsToldApartFromAFailure)
{
    test::TempFolder temp;
    const auto cue = temp.file ("cue.wav");
    ASSERT_TRUE (test::writeToneWav (cue, 2, 48000.0, 96000));
    const auto broken = temp.file ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("not audio"));
    const auto cueBytes = test::ScopedWholeDecodeLimit::stereoSeconds (2.0, 48000.0);

    struct Case
    {
        const char* name;
        juce::File file;
        uint64_t limit;
        bool othersHold; // other whole decodes hold as much as the cue needs, and the total leaves 1 byte less
        bool held, tooLong, now;
        const char* reason;
    };
    const Case cases[] = {
        { "past the limit of one decode", cue, cueBytes - 1, false, false, true, false, "audio too long to hold in memory (0:02 of audio" },
        { "past the total held now", cue, cueBytes, true, false, true, true, "audio too long to hold in memory now (0:02 of audio" },
        { "unreadable", broken, cueBytes, false, false, false, false, "" },
        { "held", cue, cueBytes, false, true, false, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::ScopedWholeDecodeLimit limit (c.limit);
        WholeDecodeLimit::Reservation others;
        std::optional<test::ScopedWholeDecodeTotal> total;
        if (c.othersHold)
        {
            others = WholeDecodeLimit::reserve (cueBytes);
            total.emplace (WholeDecodeLimit::heldBytes() + cueBytes - 1);
        }
        SampleCache cache;
        PreloadWorker worker (&cache, 1);
        std::vector<PreloadWorker::Result> results;
        worker.setFullCallback ([&] (PreloadWorker::Result&& r) { results.push_back (std::move (r)); });
        worker.enqueueFull (1, c.file);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return results.size() == 1; }));
        const auto& r = results[0];
        EXPECT_EQ (r.buffer != nullptr, c.held);
        EXPECT_EQ (r.tooLongToHold, c.tooLong);
        EXPECT_EQ (r.tooLongNow, c.now);
        EXPECT_TRUE (r.reason.startsWith (c.reason)) << r.reason;
    }
}

// A Set of three pads on one long FLAC of blocks of 192 (the preload queues a
// head for each and a whole decode for the first; each pad's duration is
// probed, on three threads at once): one walk of the file runs, the other
// askers waiting for it (a whole decode walks as it decodes, or decodes on
// beside a walk under way). The heads read the file as far as the hot-start
// threshold (30 s) from that walk: while it is held where it begins they
// wait for it, and none decodes the file's start on its own. Once it is let
// go the heads come, every probe has the length and the whole decode is
// the cue.
TEST (PreloadWorkerFlac, ThreePadsOfOneLongFlacHaveTheirHeadsFromTheOneWalk)
{
    test::TempFolder temp;
    const auto file = temp.file ("long-small-blocks.flac");
    constexpr int rate = 48000;
    constexpr int64_t frames = (int64_t) rate * 180;
    ASSERT_TRUE (test::encodeFlac (file, test::Signal::tone, 2, 16, rate, 192, 5, frames));

    SampleCache cache;
    PreloadWorker worker (&cache, 3);
    worker.setSampleRate (rate);
    std::vector<PreloadWorker::Result> heads, fulls;
    worker.setHeadCallback ([&] (PreloadWorker::Result&& r) { heads.push_back (std::move (r)); });
    worker.setFullCallback ([&] (PreloadWorker::Result&& r) { fulls.push_back (std::move (r)); });
    std::vector<std::unique_ptr<CueDurationProbe>> probes;
    std::vector<double> seconds;
    for (int pad = 1; pad <= 3; ++pad)
    {
        probes.push_back (std::make_unique<CueDurationProbe>());
        probes.back()->onResult = [&] (CueDurationProbe::Result&& r) { seconds.push_back (r.seconds); };
    }

    test::HeldFlacWalks held;
    const auto decodedBefore = FlacFrameDecoder::framesWrittenByAll();
    for (int pad = 1; pad <= 3; ++pad)
    {
        worker.enqueueHead (pad, file, 2 * rate, 30.0, 0, -1);
        probes[(size_t) pad - 1]->enqueue (pad, file, 1);
    }
    worker.enqueueFull (1, file);

    // The three heads wait for the walk held (and the two probes not walking).
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return held.held() == 1 && FlacWalkCache::instance().waitingForWalks() >= 5; }));
    EXPECT_TRUE (heads.empty());
    EXPECT_TRUE (seconds.empty()) << "the probe whose walk is held has no length yet";
    EXPECT_EQ (held.begun(), 1u);

    held.release();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return heads.size() == 3 && seconds.size() == 3 && fulls.size() == 1; }));
    for (const auto& head : heads)
    {
        ASSERT_NE (head.buffer, nullptr);
        EXPECT_EQ (head.buffer->headFrames, 2 * rate);
    }
    for (const auto s : seconds)
        EXPECT_DOUBLE_EQ (s, 180.0);
    ASSERT_NE (fulls[0].buffer, nullptr) << fulls[0].reason;
    EXPECT_EQ (fulls[0].buffer->audio.getNumSamples(), frames);
    // The walk (taken up by a probe where a head's read left it, when a head
    // began it) and the whole decode, and for each head its first seconds
    // and what lies between the walk's place before 30 s and 30 s: no head
    // decoded the 30 s on its own.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return worker.isIdle() && FlacWalkCache::instance().waitingForWalks() == 0; }));
    constexpr int64_t fileFrames = frames / 192 + 1;
    constexpr int64_t perHead = (2 * rate + 2 * kFlacPlaceSpacing) / 192;
    EXPECT_LE (FlacFrameDecoder::framesWrittenByAll() - decodedBefore, 2 * fileFrames + 3 * perHead);
}

// A Set left, or the program's end, while a pad's raw AAC file is walked (the
// walk of its whole decode or of its duration's probe, held where it begins,
// and the other job waiting for it): both jobs are asked to stop and end,
// nothing comes back as the cue's, and the walk left is no length.
TEST (PreloadWorkerAac, LeavingTheSetOrTheProgramEndsThePadsWalk)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder temp;
    for (const bool programEnds : { false, true })
    {
        SCOPED_TRACE (programEnds ? "the program ends" : "the Set is left");
        const auto file = temp.file (programEnds ? "program-end.aac" : "set-left.aac");
        ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=9:duration=30:sample_rate=48000:amplitude=0.4",
                                        "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", file.getFullPathName() }));

        SampleCache cache;
        PreloadWorker worker (&cache, 1);
        worker.setSampleRate (48000.0);
        std::vector<PreloadWorker::Result> fulls;
        worker.setFullCallback ([&] (PreloadWorker::Result&& r) { fulls.push_back (std::move (r)); });
        CueDurationProbe probe;
        std::vector<double> seconds;
        probe.onResult = [&] (CueDurationProbe::Result&& r) { seconds.push_back (r.seconds); };

        test::HeldAacWalks held;
        worker.enqueueFull (1, file);
        probe.enqueue (1, file, worker.generation());
        ASSERT_TRUE (test::pollUntil ([&] { return held.begun() == 1 && AacWalkCache::instance().waitingForWalks() == 1; }));

        if (programEnds)
        {
            worker.stopJobsWithin (0);
            probe.stopJobsWithin (0);
            held.release();
            EXPECT_TRUE (worker.stopJobsWithin (test::stateWaitMs));
            EXPECT_TRUE (probe.stopJobsWithin (test::stateWaitMs));
        }
        else
        {
            worker.cancelAll();
            probe.cancelAll();
            held.release();
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return worker.pendingJobs() == 0 && probe.pendingJobs() == 0; }));
            ASSERT_TRUE (test::runPendingMessages());
            ASSERT_EQ (fulls.size(), 1u);
            EXPECT_FALSE (worker.isCurrent (fulls[0]));
            EXPECT_EQ (fulls[0].buffer, nullptr);
            EXPECT_EQ (seconds, std::vector<double> { -1.0 });
        }
        EXPECT_EQ (held.begun(), 1);
        EXPECT_EQ (AacWalkCache::instance().waitingForWalks(), 0);
        const auto left = AacWalkCache::instance().find (OpenedFileInputStream (file).file().identity());
        ASSERT_NE (left, nullptr);
        EXPECT_EQ (left->end, FfmpegStreamWalk::End::stopped);
        EXPECT_EQ (left->work, 0) << "stopped before its first packet";
    }
}
} // namespace
} // namespace plinova

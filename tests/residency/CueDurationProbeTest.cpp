// Background measurement of cue durations.

#include "CacheTestAudio.h"

#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"
#include "residency/CueDurationProbe.h"

#include <gtest/gtest.h>

namespace plinova::test
{
TEST (CueDurationProbe, MeasuresFilesInQueueOrderOnTheMessageThread)
{
    TempFolder temp;
    const auto short02 = temp.file ("short.wav");
    const auto usable = temp.file ("usable.wav");
    const auto broken = temp.file ("broken.wav");
    ASSERT_TRUE (writeToneWav (short02, 2, 48000.0, 9600));
    ASSERT_TRUE (writeToneWav (usable, 1, 44100.0, 11025));
    ASSERT_TRUE (broken.replaceWithText ("not audio"));
    const auto missing = temp.file ("missing.wav");

    CueDurationProbe probe;
    std::vector<CueDurationProbe::Result> results;
    bool onMessageThread = true;
    probe.onResult = [&] (CueDurationProbe::Result&& r)
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        results.push_back (std::move (r));
    };

    probe.enqueue (1, short02, 7);
    probe.enqueue (2, usable, 7);
    probe.enqueue (3, broken, 8);
    probe.enqueue (4, missing, 9);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return results.size() == 4; }));

    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (results[0].cartId, 1);
    EXPECT_EQ (results[0].filePath, short02.getFullPathName());
    EXPECT_NEAR (results[0].seconds, 0.2, 1.0e-12);
    EXPECT_EQ (results[0].requestToken, 7);
    EXPECT_NEAR (results[1].seconds, 0.25, 1.0e-12);
    EXPECT_EQ (results[2].seconds, -1.0);
    EXPECT_EQ (results[2].requestToken, 8);
    EXPECT_EQ (results[3].seconds, -1.0);

    EXPECT_FALSE (isUsableCueDuration (results[0].seconds));
    EXPECT_TRUE (isUsableCueDuration (results[1].seconds));
    EXPECT_FALSE (isUsableCueDuration (-1.0));

    auto formats = makeProgramAudioFormatManager();
    EXPECT_NEAR (CueDurationProbe::probeNow (*formats, usable), 0.25, 1.0e-12);
    EXPECT_EQ (CueDurationProbe::probeNow (*formats, temp.path()), -1.0); // a folder
}

TEST (CueDurationProbe, WithoutACallbackResultsAreDroppedAndCancelEmptiesTheQueue)
{
    TempFolder temp;
    const auto file = temp.file ("a.wav");
    ASSERT_TRUE (writeToneWav (file, 1, 48000.0, 4800));

    CueDurationProbe probe;
    probe.enqueue (1, file, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return probe.pendingJobs() == 0; }));
    ASSERT_TRUE (runPendingMessages()); // the delivery runs with no callback

    std::vector<int> seen;
    probe.onResult = [&] (CueDurationProbe::Result&& r) { seen.push_back (r.cartId); };
    constexpr int kQueued = 2000;
    for (int i = 0; i < kQueued; ++i)
        probe.enqueue (100 + i, file, 1);
    probe.cancelAll();
    EXPECT_LE (probe.pendingJobs(), 1); // at most the running job remains
    probe.enqueue (2, file, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! seen.empty() && seen.back() == 2; }));

    // Jobs ran in queue order up to the cancel (the running one still
    // delivered); none of the cancelled ones ran; then the new job.
    ASSERT_GE (seen.size(), 1u);
    EXPECT_LT (seen.size(), (size_t) kQueued);
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ (seen[i], 100 + (int) i);
}
// A FLAC file of nothing but frame headers whose header announces over an
// hour: its walk runs out of its work on the frames it takes and gives up,
// having taken none, and the probe finds no length, so the pad refuses it;
// the whole decode finds no audio.
TEST (CueDurationProbe, AFlacOfFrameHeadersOnlyHasNoLength)
{
    TempFolder temp;
    const auto s = streamedFlacFile (Signal::tone, 4096);
    ASSERT_FALSE (s.bytes.empty());
    Bytes bytes (s.bytes.begin(), s.bytes.begin() + s.frames.front().start);
    constexpr int headers = 4000;
    setStreamInfoTotal (bytes, (uint64_t) headers * 4096);
    for (int n = 0; n < headers; ++n)
    {
        Bytes h { 0xFF, 0xF8, 0xCA, 0x18 };
        append (h, flacCodedNumber ((uint64_t) n));
        h.push_back (flacHeaderCrc8 (h));
        append (bytes, h);
    }
    const auto file = temp.file ("frame-headers.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    auto formats = makeProgramAudioFormatManager();
    EXPECT_EQ (CueDurationProbe::probeNow (*formats, file), -1.0);
    juce::String reason;
    EXPECT_EQ (decodeFullBuffer (*formats, file, 48000.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("no audio frames")) << reason;
}
} // namespace plinova::test

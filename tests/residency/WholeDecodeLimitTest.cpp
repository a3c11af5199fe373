#include "common/AudioFixtures.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "common/TestSupport.h"
#include "engine/PreviewSampleCache.h"
#include "engine/ProgramAudioFormats.h"
#include "model/SQLiteDatabase.h"
#include "residency/CueDecoder.h"
#include "residency/PlannerRuntime.h"
#include "residency/ReadinessBadge.h"
#include "residency/SampleCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace plinova
{
namespace
{
constexpr double kDeviceRate = 48000.0;
constexpr double kFileRate = 44100.0;
constexpr int kFileSeconds = 10;
// Four seconds of stereo audio at the device rate: less than each file.
constexpr double kLimitSeconds = 4.0;

struct FormatCase
{
    const char* name;
    bool needsFfmpeg;
    juce::StringArray ffmpegArgs;
};

// A cue too long to hold whole, in each format the program plays, along
// every route that used to decode it whole: a press on a pad, a preload
// (the planner's and the older path's) and the preview.
class WholeDecodeLimitRoutes : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        registerProgramAudioFormats (formats_);
        const auto& c = GetParam();
        const auto sine = test::makeSine (2, (int) kFileRate * kFileSeconds, kFileRate, 440.0, 0.25f);
        const auto wav = folder_.file ("source.wav");
        ASSERT_TRUE (test::writeWav (wav, sine, kFileRate, 16));
        file_ = folder_.file (c.name);
        if (! c.needsFfmpeg)
        {
            if (file_.hasFileExtension ("flac"))
                ASSERT_TRUE (test::writeFlac (file_, sine, kFileRate));
            else if (file_.hasFileExtension ("ogg"))
                ASSERT_TRUE (test::writeOggVorbis (file_, sine, kFileRate));
            else
                file_ = wav;
            return;
        }
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg is not installed";
        juce::StringArray args { "-i", wav.getFullPathName() };
        args.addArray (c.ffmpegArgs);
        args.add (file_.getFullPathName());
        ASSERT_TRUE (test::runFfmpeg (args));
    }

    test::TempFolder folder_;
    juce::File file_;
    juce::AudioFormatManager formats_;
    test::ScopedWholeDecodeLimit limit_ { test::ScopedWholeDecodeLimit::stereoSeconds (kLimitSeconds, kDeviceRate) };
};

// A press (and the older path's preload and urgent decode, which decode the
// same way) is refused before anything is allocated, with the reason.
TEST_P (WholeDecodeLimitRoutes, APressDecodesNothingWholeAndSaysWhy)
{
    const auto held = WholeDecodeLimit::heldBytes();
    juce::String reason;
    auto refusal = HoldRefusal::none;
    EXPECT_EQ (decodeFullBuffer (formats_, file_, kDeviceRate, &reason, 0, &refusal), nullptr);
    EXPECT_TRUE (reason.startsWith ("audio too long to hold in memory (0:1")) << reason;
    EXPECT_TRUE (reason.contains ("the limit is 1 MB")) << reason;
    EXPECT_EQ (refusal, HoldRefusal::tooLong);

    SampleCache cache;
    cache.setSampleRate (kDeviceRate);
    for (const bool press : { true, false })
    {
        reason.clear();
        refusal = HoldRefusal::none;
        if (press)
            EXPECT_EQ (cache.getOrLoadFull (1, file_, &reason, &refusal), nullptr);
        else
            EXPECT_EQ (cache.loadOrDecodeFull (file_, kDeviceRate, cache.formatManager(), &reason, &refusal), nullptr);
        EXPECT_TRUE (reason.startsWith ("audio too long to hold in memory (0:1")) << reason;
        EXPECT_EQ (refusal, HoldRefusal::tooLong);
    }
    EXPECT_EQ (cache.stats().totalBytes, 0u);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);

    // Under a limit that holds it, the same file decodes whole.
    test::ScopedWholeDecodeLimit roomy (test::ScopedWholeDecodeLimit::stereoSeconds (2 * kFileSeconds, kDeviceRate));
    auto whole = decodeFullBuffer (formats_, file_, kDeviceRate, &reason);
    ASSERT_NE (whole, nullptr) << reason;
    EXPECT_NEAR (whole->audio.getNumSamples(), kDeviceRate * kFileSeconds, 0.1 * kDeviceRate);
}

// The preview is bound by its own budget, not by a cue's limit: it holds
// the file, and refuses it with its own outcome, holding nothing, only when
// its budget cannot hold it.
TEST_P (WholeDecodeLimitRoutes, ThePreviewRefusesItOnlyPastItsOwnBudget)
{
    PreviewSampleCache cache;
    cache.setDeviceRate (kDeviceRate);
    int32_t outcome = -1;
    EXPECT_NE (cache.preload (file_, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::internal);

    PreviewSampleCache small;
    small.setDeviceRate (kDeviceRate);
    small.setBudgetBytes ((int64_t) test::ScopedWholeDecodeLimit::stereoSeconds (kFileSeconds - 1, kDeviceRate));
    EXPECT_EQ (small.preload (file_, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::tooLong);
    EXPECT_EQ (small.bytesUsed(), 0);
}

// The planner holds no full region of it: it arms a head and a stream, and
// the head and the stream together play the whole cue.
TEST_P (WholeDecodeLimitRoutes, ThePlannerPlaysItFromItsHeadAndAStream)
{
    auto reader = createReaderForAudioFile (formats_, file_);
    ASSERT_NE (reader, nullptr);
    const auto sourceFrames = (int64_t) reader->lengthInSamples;
    const double sourceRate = reader->sampleRate;
    reader.reset();

    const auto database = folder_.file ("media.db");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (database));
        ASSERT_TRUE (db.exec ("CREATE TABLE cue_meta (media_key TEXT PRIMARY KEY, media_asset_id TEXT, status INTEGER, "
                              "meta_version INTEGER, src_frames INTEGER, src_rate REAL, channels INTEGER, lufs REAL, "
                              "auto_trim_start INTEGER, auto_trim_end INTEGER, seek_safe INTEGER);"
                              "INSERT INTO cue_meta VALUES ('asset:a1', 'a1', 1, 2, "
                              + juce::String (sourceFrames) + ", " + juce::String (sourceRate, 1) + ", 2, -14.0, 0, 0, 1);"));
    }

    // The planner would decode a cue of up to 120 s whole; the limit streams it.
    PlannerRuntime runtime (database, 536870912ull, 120.0, kDeviceRate);
    const auto lengthMs = (int32_t) (sourceFrames * 1000 / (int64_t) sourceRate);
    ASSERT_TRUE (runtime.registerMediaFile ("a1", file_));
    ASSERT_TRUE (runtime.upsertCue (1, "set-A", "bank-1", 0, "a1", 0, lengthMs, sourceRate, false));
    ASSERT_TRUE (runtime.startPlanner());
    runtime.setTopology ({ 1 }, {}, {}, {}, true);
    ASSERT_TRUE (test::pollUntil ([&] { return runtime.readinessOf (1) == ReadinessBadge::StreamArmed; }))
        << readinessBadgeName (runtime.readinessOf (1));
    EXPECT_EQ (runtime.currentHost()->plannerHost()->planner().residentBytes().byKind[ResidentBytes::fullRegions].load(), 0);

    int32_t slot = -1;
    uint64_t key = 0;
    ASSERT_TRUE (runtime.lookupCueForPad (1, "set-A", "bank-1", 0, slot, key));
    EXPECT_TRUE (runtime.acquireFullGrant (slot, key).empty());
    auto stream = runtime.acquireStreamGrant (slot, key);
    ASSERT_FALSE (stream.empty());
    ASSERT_NE (stream.headSamples, nullptr);

    // The frames rendered from the stream after the head: the rest of the cue.
    std::vector<float> block (2 * 4096);
    int64_t streamed = 0;
    ASSERT_TRUE (test::pollUntil ([&] {
        for (int64_t got; (got = runtime.readStream (stream.stream, block.data(), 4096)) > 0;)
            streamed += got;
        return runtime.streamEnded (stream.stream) && runtime.readStream (stream.stream, block.data(), 4096) == 0;
    }, 60000));
    const double expected = (double) sourceFrames * kDeviceRate / sourceRate;
    EXPECT_NEAR ((double) (stream.headFrames + streamed), expected, 0.01 * kDeviceRate)
        << "head " << stream.headFrames << " + stream " << streamed;
    runtime.releaseGrant (stream);
}

INSTANTIATE_TEST_SUITE_P (
    Formats, WholeDecodeLimitRoutes,
    ::testing::Values (FormatCase { "cue.wav", false, {} }, FormatCase { "cue.flac", false, {} }, FormatCase { "cue.ogg", false, {} },
                       FormatCase { "cue.mp3", true, { "-c:a", "libmp3lame", "-b:a", "128k" } },
                       FormatCase { "cue.m4a", true, { "-c:a", "aac", "-b:a", "128k" } }),
    [] (const ::testing::TestParamInfo<FormatCase>& info) {
        return juce::File::createFileWithoutCheckingPath (info.param.name).getFileExtension().substring (1).toStdString();
    });

// What the whole decodes hold together stays within the total: a second
// cue decoded whole while the first holds the total is refused, for now,
// with the reason, before anything is allocated; once the first buffer is
// freed (on the cache's reaper thread) its bytes are back and the second
// decodes.
TEST (WholeDecodeLimit, TheTotalRefusesASecondDecodeUntilTheFirstIsFreed)
{
    test::TempFolder folder;
    const auto file = folder.file ("cue.wav");
    ASSERT_TRUE (test::writeWav (file, test::makeSine (2, (int) kDeviceRate * 2, kDeviceRate, 440.0, 0.25f), kDeviceRate, 16));
    const auto cueBytes = test::ScopedWholeDecodeLimit::stereoSeconds (2.0, kDeviceRate);
    const auto held = WholeDecodeLimit::heldBytes();
    test::ScopedWholeDecodeLimit limit (cueBytes);
    test::ScopedWholeDecodeTotal total (held + cueBytes + cueBytes / 2);

    SampleCache cache;
    cache.setSampleRate (kDeviceRate);
    cache.setRetireGraceMs (0);
    uint32_t clock = 1000;
    cache.setMillisecondClock ([&clock] { return clock; });
    auto& formats = cache.formatManager();
    juce::String reason;
    auto refusal = HoldRefusal::none;
    auto* first = cache.installFull (1, cache.loadOrDecodeFull (file, kDeviceRate, formats, &reason, &refusal));
    ASSERT_NE (first, nullptr) << reason;
    EXPECT_EQ (refusal, HoldRefusal::none);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + cueBytes);

    EXPECT_EQ (cache.loadOrDecodeFull (file, kDeviceRate, formats, &reason, &refusal), nullptr);
    EXPECT_EQ (refusal, HoldRefusal::notNow);
    EXPECT_EQ (reason, "audio too long to hold in memory now (0:02 of audio needs 1 MB, whole decodes hold "
                           + WholeDecodeLimit::megabytesText (held + cueBytes) + " of the "
                           + WholeDecodeLimit::megabytesText (held + cueBytes + cueBytes / 2) + " limit): " + file.getFullPathName());
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + cueBytes);

    ++clock;
    cache.evict (1);
    ++clock;
    cache.reapRetired();
    ASSERT_TRUE (test::pollUntil ([&] { return cache.buffersFreed() == 1; }));
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);
    auto second = cache.loadOrDecodeFull (file, kDeviceRate, formats, &reason, &refusal);
    ASSERT_NE (second, nullptr) << reason;
    EXPECT_EQ (second->reservation.bytes(), (uint64_t) second->sizeBytes());
}

// A valid 2-hour FLAC of silence, small on the disk (a length a hostile file
// could claim as well). Where one decode may hold 1 GiB (the least any
// machine gets) its 2.7 GB at 48 kHz are refused before a byte of audio is
// allocated, with the reason; at 8 kHz it decodes whole, within the bound,
// and holds no more than its buffer.
TEST (WholeDecodeLimit, ATwoHourFlacOfSilenceDecodesWithinTheBoundOrIsRefusedWithTheReason)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is not installed";
    test::TempFolder folder;
    const auto file = folder.file ("two-hours.flac");
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", "-c:a", "flac", file.getFullPathName() }));
    ASSERT_LT (file.getSize(), 4 << 20);

    const auto held = WholeDecodeLimit::heldBytes();
    test::ScopedWholeDecodeLimit limit (WholeDecodeLimit::minimumBytes);
    juce::AudioFormatManager formats;
    registerProgramAudioFormats (formats);
    juce::String reason;
    auto refusal = HoldRefusal::none;
    EXPECT_EQ (decodeFullBuffer (formats, file, kDeviceRate, &reason, 0, &refusal), nullptr);
    EXPECT_TRUE (reason.startsWith ("audio too long to hold in memory (2:00:00 of audio needs 2637 MB, the limit is 1024 MB)"))
        << reason;
    EXPECT_EQ (refusal, HoldRefusal::tooLong);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);

    auto whole = decodeFullBuffer (formats, file, 8000.0, &reason, 0, &refusal);
    ASSERT_NE (whole, nullptr) << reason;
    EXPECT_EQ (refusal, HoldRefusal::none);
    EXPECT_EQ (whole->audio.getNumSamples(), 7200 * 8000);
    EXPECT_DOUBLE_EQ (whole->sourceLengthSeconds, 7200.0);
    EXPECT_LE ((uint64_t) whole->sizeBytes(), WholeDecodeLimit::bytes());
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + (uint64_t) whole->sizeBytes());
    whole.reset();
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);
}
} // namespace
} // namespace plinova

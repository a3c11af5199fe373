/*
 * Checks what MediaLibrary stores and reads back for analysis results: backfilled waveforms, ready
 * cue rows, recomputed levels, per-producer outputs, and decoding for reanalysis. The fixture
 * opens a library in a temporary folder, and the tests that need an asset add one before calling
 * the store method under test. Results are then checked on two sides, through the library's own
 * read calls and through SQL run on the database file. The listener counts in the backfill test
 * also depend on the message loop being run.
 */
#include <gtest/gtest.h>

#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

namespace plinova
{
namespace
{
class MediaLibraryAnalysisStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    // Returns the id of a new 48 kHz stereo asset at -20 LUFS. The counter makes each id differ
    // within a test. The insert is checked with EXPECT because gtest's ASSERT macros can't be used
    // in a function that returns a value.
    juce::String addAsset (int durationMs)
    {
        MediaAsset asset;
        asset.id = "media_00000000000" + juce::String (++n);
        asset.duration_ms = durationMs;
        asset.sample_rate = 48000;
        asset.channels = 2;
        asset.lufs_db = -20.0f;
        EXPECT_TRUE (test::insertLibraryAsset (library, asset, {}));
        return asset.id;
    }

    // Matches the rate, channels and level that addAsset writes, so a test varies only frames or
    // rate to make row and asset disagree.
    CueMetaRow readyRow (const juce::String& id, int64_t frames, double rate = 48000.0)
    {
        CueMetaRow row;
        row.mediaKey = "asset:" + id;
        row.mediaAssetId = id;
        row.srcFrames = frames;
        row.srcRate = rate;
        row.channels = 2;
        row.lufs = -20.0;
        return row;
    }

    // Zero-filled, since the tests look only at payload lengths.
    static juce::MemoryBlock bytes (int size) { return juce::MemoryBlock ((size_t) size, true); }

    // Queries the database file by path, not through the library, so stored values can be compared
    // with what findAsset returns. Columns come back joined by a bar.
    juce::String sql (const juce::String& s) { return test::sqlite3Output (library.getDatabaseFile(), s).trim(); }

    // Declared before library so that it is destroyed after it; the folder must outlive the open
    // database.
    test::TempFolder temp;
    MediaLibrary library;
    int n = 0;
};

TEST_F (MediaLibraryAnalysisStoreTest, BackfillKeepsPendingAndCorrectsOnlyLargeDurationDifferences)
{
    const auto id = addAsset (10000);
    int changes = 0, ready = 0;
    library.setReadinessListener ([&] (const juce::String&) { ++ready; });
    struct Counter : juce::ChangeListener
    {
        int* count;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++*count; }
    } counter;
    counter.count = &changes;
    library.addChangeListener (&counter);

    // No row: a PENDING row appears; the duration is 1500 ms off: unchanged.
    ASSERT_TRUE (library.storeBackfilledWaveforms (id, "fp", 48000, 11500, bytes (14), bytes (4), bytes (14)));
    EXPECT_EQ (sql ("SELECT status FROM cue_meta"), "0");
    EXPECT_EQ (sql ("SELECT count(*) FROM media_waveforms"), "3");
    // The same 1500 ms gap on the short side: 10000 - 8500. The limit is inclusive in both
    // directions, and a second backfill leaves the existing row pending.
    ASSERT_TRUE (library.storeBackfilledWaveforms (id, "fp", 48000, 8500, bytes (14), bytes (4), bytes (14)));
    EXPECT_EQ (library.findAsset (id)->duration_ms, 10000);
    EXPECT_EQ (sql ("SELECT status FROM cue_meta"), "0");

    // 1501 ms: rewritten, one change message.
    ASSERT_TRUE (library.storeBackfilledWaveforms (id, "fp", 48000, 11501, bytes (14), bytes (4), bytes (14)));
    // The listener is called from the message loop, so the count can't move until the loop runs.
    test::runMessageLoopUntil ([&] { return changes > 0; });
    EXPECT_EQ (library.findAsset (id)->duration_ms, 11501);
    EXPECT_EQ (sql ("SELECT duration_ms FROM media_assets"), "11501");
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (ready, 0);

    // A READY row with no frames is republished with frames from the duration.
    ASSERT_TRUE (library.publishReadyCueMeta (readyRow (id, 0), {}, false));
    // The frame count comes from duration and rate: 11501 ms * 48000 / 1000 = 552048. The second
    // payload, 8 bytes here, is the one stored as peaks_lo.
    ASSERT_TRUE (library.storeBackfilledWaveforms (id, "fp2", 48000, 11501, bytes (28), bytes (8), bytes (28)));
    EXPECT_EQ (sql ("SELECT status, src_frames, length(peaks_hi), length(peaks_lo) FROM cue_meta"), "1|552048|28|8");
    EXPECT_EQ (ready, 1);
    // The broadcaster keeps a plain pointer, and counter goes out of scope before the fixture's
    // library does.
    library.removeChangeListener (&counter);
}

TEST_F (MediaLibraryAnalysisStoreTest, FailedBackfillLeavesNothing)
{
    const auto id = addAsset (10000);
    // The trigger below can fire only while triggers are enabled on the library's connection.
    ASSERT_TRUE (library.getDatabase().setTriggersEnabled (true));
    ASSERT_TRUE (library.getDatabase().exec ("CREATE TRIGGER f BEFORE INSERT ON cue_meta BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    // 20000 is far beyond the 1500 ms tolerance, so a successful call would have rewritten the
    // duration. Finding 10000 afterwards shows that the failure undid the whole backfill,
    // waveforms included.
    EXPECT_FALSE (library.storeBackfilledWaveforms (id, "fp", 48000, 20000, bytes (14), bytes (4), bytes (14)));
    EXPECT_EQ (sql ("SELECT count(*) FROM media_waveforms"), "0");
    EXPECT_EQ (sql ("SELECT duration_ms FROM media_assets"), "10000");
    EXPECT_FALSE (library.storeBackfilledWaveforms ({}, "fp", 48000, 20000, bytes (14), bytes (4), bytes (14)));
}

TEST_F (MediaLibraryAnalysisStoreTest, ReadyCueMetaMustAgreeWithItsAsset)
{
    struct Case
    {
        int assetDurationMs;
        double rate;
        bool accepted;
    };
    // The row always holds 48000 frames, which is 1000 ms at 48 kHz. An asset 4 ms longer still
    // agrees and one 5 ms longer doesn't. In the last case the durations match, so the 0.002 Hz
    // rate difference alone causes the refusal.
    const Case cases[] = {
        { 1000, 48000.0, true },
        { 1004, 48000.0, true },
        { 1005, 48000.0, false },
        { 1000, 48000.002, false },
    };
    for (const auto& c : cases)
    {
        const auto id = addAsset (c.assetDurationMs);
        auto row = readyRow (id, 48000, c.rate);
        row.autoTrimStart = 100;
        row.autoTrimEnd = 900;
        // Publishing succeeds even for a mismatched row; the agreement is enforced on reading.
        ASSERT_TRUE (library.publishReadyCueMeta (row, {}, false));
        ReadyCueMetaTrims trims;
        EXPECT_EQ (library.readReadyCueMeta (id, trims), c.accepted) << c.assetDurationMs << " " << c.rate;
        if (c.accepted)
        {
            EXPECT_EQ (trims.headTrimMs, 100);
            // Tail trim is the row's length minus autoTrimEnd: 1000 - 900 = 100. The 1004 ms asset
            // gives 100 too, not 104, so the length comes from the frames and not from the asset.
            EXPECT_EQ (trims.tailTrimMs, 100);
        }
    }
}

TEST_F (MediaLibraryAnalysisStoreTest, ApplyWithoutLoudnessKeepsReadyRowAndLevels)
{
    const auto id = addAsset (1000);
    ASSERT_TRUE (library.publishReadyCueMeta (readyRow (id, 48000), { bytes (4), bytes (14), bytes (14), {} }, false));
    MediaLibrary::RecomputedAnalysis a;
    a.sampleRate = 48000;
    a.channels = 2;
    a.durationMs = 1000;
    a.frames = 48000;
    a.analysisComplete = true;
    a.overviewPayload = bytes (14);
    a.seekerPayload = bytes (4);
    a.detailPayload = bytes (14);
    ASSERT_TRUE (library.applyRecomputedAnalysis (id, a));
    // loudnessMeasured hasn't been set, so the asset keeps its earlier level and the cue row stays
    // ready.
    EXPECT_EQ (sql ("SELECT lufs_db FROM media_assets"), "-20.0");
    EXPECT_EQ (sql ("SELECT status FROM cue_meta"), "1");

    a.loudnessMeasured = true;
    a.lufs = -14.0f;
    ASSERT_TRUE (library.applyRecomputedAnalysis (id, a));
    // A measured level must reach the asset row, the cue row and the asset that findAsset returns.
    EXPECT_EQ (sql ("SELECT lufs_db, (SELECT lufs FROM cue_meta) FROM media_assets"), "-14.0|-14.0");
    EXPECT_FLOAT_EQ (library.findAsset (id)->lufs_db, -14.0f);
    EXPECT_FALSE (library.applyRecomputedAnalysis ("media_unknown00000", a));
}

TEST_F (MediaLibraryAnalysisStoreTest, ProducerPublishReplacesEarlierRows)
{
    const auto id = addAsset (1000);
    ASSERT_TRUE (library.publishAnalysisReady (id, "p", 1, 0, "{\"a\":1}", {}, {}));
    AnalysisOutputRow row;
    EXPECT_TRUE (library.readAnalysisScalar (id, "p", 1, row));
    EXPECT_EQ (row.value, "{\"a\":1}");
    // The version has to match exactly; version 2 doesn't find the output of version 1.
    EXPECT_FALSE (library.readAnalysisScalar (id, "p", 2, row));
    // Publishing regions removes the scalar that the same producer stored earlier, although the
    // two are read through different calls.
    ASSERT_TRUE (library.publishAnalysisReady (id, "p", 1, 1, {}, "[1]", {}));
    EXPECT_FALSE (library.readAnalysisScalar (id, "p", 1, row));
    EXPECT_TRUE (library.readAnalysisRegions (id, "p", 1, row));
    // With no scalar, regions or artifacts the publish still succeeds and clears what the producer
    // had, leaving all three tables empty.
    ASSERT_TRUE (library.publishAnalysisReady (id, "p", 1, 3, {}, {}, {}));
    EXPECT_EQ (sql ("SELECT (SELECT count(*) FROM media_analysis) + (SELECT count(*) FROM media_analysis_regions) + (SELECT count(*) FROM media_artifacts)"), "0");
    ASSERT_TRUE (library.publishAnalysisFailed (id, "p", 1, 0, "bad"));
    EXPECT_EQ (sql ("SELECT status, error FROM media_analysis"), "2|bad");
    EXPECT_FALSE (library.publishAnalysisReady (id, "p", 0, 0, "{}", {}, {}));
}

TEST_F (MediaLibraryAnalysisStoreTest, ReanalysisDecodeStatusesAndFileReads)
{
    const auto wavFile = temp.file ("a.wav");
    ASSERT_TRUE (test::writeWav (wavFile, test::makeSine (2, 48000, 48000.0, 440.0, 0.5f), 48000.0, 16));
    auto d = MediaLibrary::decodeForReanalysis (wavFile);
    EXPECT_EQ (d.status, 0);
    EXPECT_EQ (d.durationMs, 1000);
    EXPECT_TRUE (d.loudnessMeasured);
    // A WAV is decoded and measured in one pass over the file with one reader; the MP3 below takes
    // two full reads.
    EXPECT_EQ (d.phaseTimings.fullFileReads, 1);
    EXPECT_EQ (d.phaseTimings.readerOpens, 1);

    const auto broken = temp.file ("broken.wav");
    broken.replaceWithText ("not a riff file at all");
    EXPECT_EQ (MediaLibrary::decodeForReanalysis (broken).status, 2);

    const auto slow = temp.file ("slow.wav");
    // A well-formed WAV, refused for its 7999 Hz rate with the same status as an unreadable file.
    ASSERT_TRUE (test::writeWav (slow, test::makeSine (1, 7999, 7999.0, 440.0, 0.5f), 7999.0, 16));
    EXPECT_EQ (MediaLibrary::decodeForReanalysis (slow).status, 2);

    // The MP3 is generated with ffmpeg, so this part runs only where that is installed.
    if (test::ffmpegAvailable())
    {
        const auto mp3 = temp.file ("a.mp3");
        ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-c:a", "libmp3lame", mp3.getFullPathName() }));
        d = MediaLibrary::decodeForReanalysis (mp3);
        EXPECT_EQ (d.status, 0);
        EXPECT_EQ (d.phaseTimings.fullFileReads, 2);
    }
}
} // namespace
} // namespace plinova

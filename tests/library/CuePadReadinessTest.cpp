/*
 * Checks the rule that makes an asset ready for a cue pad, first on bare row values and then
 * through an open library. A cue_meta row has to agree with its asset; where there is no row, a
 * length of at least 250 ms is enough. The library tests insert assets and rows into the database,
 * then ask for a single asset or for a snapshot that joins many. The snapshot must come out sorted
 * by asset id, whether the keys fit into one query or need several.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

#include <sqlite3.h>

#include <functional>

namespace plinova
{
namespace
{
// A row that passes: 48 kHz stereo, 1 s, measured, blobs present.
CueMetaRowValues goodRow (const juce::String& id = "media_00000000000a")
{
    // The values must agree with each other: 48000 frames at 48 kHz are 1000 ms, the same as the
    // asset's duration, and rate, channels and loudness appear on both sides.
    CueMetaRowValues row;
    row.rowAssetId = id;
    row.srcFrames = 48000;
    row.srcRate = 48000.0;
    row.channels = 2;
    row.lufs = -16.0;
    row.autoTrimStartMs = 0;
    // -1 stands for no end trim: it passes although it lies below the start, which a real end must
    // not do.
    row.autoTrimEndMs = -1;
    row.status = 1;
    row.metaVersion = 2;
    row.seekSafe = 1;
    row.peaksLoBytes = row.peaksHiBytes = row.miniBytes = 4;
    row.assetDurationMs = 1000;
    row.assetSampleRate = 48000;
    row.assetChannels = 2;
    row.assetLufsDb = -16.0;
    return row;
}
} // namespace

TEST (CueMetaCoherence, EachConditionDecides)
{
    struct Case
    {
        const char* name;
        std::function<void (CueMetaRowValues&)> change;
        bool ready;
    };
    // Where a case changes both sides, such as 65 channels, the values still match, so the range
    // check alone must reject it. For durations, 11025 frames at 44.1 kHz are exactly 250 ms: an
    // asset value of 254 is close enough, 255 is not. The 249 ms case is consistent, since 11952 /
    // 48 = 249, and fails on the minimum length.
    const Case cases[] = {
        { "coherent row", [] (auto&) {}, true },
        { "other asset", [] (auto& r) { r.rowAssetId = "media_00000000000b"; }, false },
        { "pending", [] (auto& r) { r.status = 0; }, false },
        { "contract 1", [] (auto& r) { r.metaVersion = 1; }, false },
        { "no channels", [] (auto& r) { r.channels = r.assetChannels = 0; }, false },
        { "65 channels", [] (auto& r) { r.channels = r.assetChannels = 65; }, false },
        { "channel mismatch", [] (auto& r) { r.assetChannels = 1; }, false },
        { "rate within 0.001", [] (auto& r) { r.srcRate = 48000.0005; }, true },
        { "rate off by 0.002", [] (auto& r) { r.srcRate = 48000.002; }, false },
        { "asset rate unknown", [] (auto& r) { r.assetSampleRate = 0; }, false },
        { "loudness unmeasured", [] (auto& r) { r.lufs = r.assetLufsDb = -200.0; }, false },
        { "asset loudness unmeasured", [] (auto& r) { r.assetLufsDb = -199.0; }, false },
        { "loudness off by 0.02", [] (auto& r) { r.lufs = -16.02; }, false },
        { "not seek safe", [] (auto& r) { r.seekSafe = 0; }, false },
        { "no mini blob", [] (auto& r) { r.miniBytes = 0; }, false },
        { "rate below 8 kHz", [] (auto& r) { r.srcRate = 7999.0; r.assetSampleRate = 7999; }, false },
        { "no frames", [] (auto& r) { r.srcFrames = 0; }, false },
        { "asset 249 ms", [] (auto& r) { r.srcFrames = 11952; r.assetDurationMs = 249; }, false },
        { "asset 250 ms from 11025 at 44.1k", [] (auto& r) { r.srcFrames = 11025; r.srcRate = 44100.0; r.assetSampleRate = 44100; r.assetDurationMs = 250; }, true },
        { "asset 254 ms from 11025 at 44.1k", [] (auto& r) { r.srcFrames = 11025; r.srcRate = 44100.0; r.assetSampleRate = 44100; r.assetDurationMs = 254; }, true },
        { "asset 255 ms from 11025 at 44.1k", [] (auto& r) { r.srcFrames = 11025; r.srcRate = 44100.0; r.assetSampleRate = 44100; r.assetDurationMs = 255; }, false },
        { "trim start at the end", [] (auto& r) { r.autoTrimStartMs = 1000; }, false },
        { "negative trim start", [] (auto& r) { r.autoTrimStartMs = -1; }, false },
        { "end trim equal to start", [] (auto& r) { r.autoTrimStartMs = 100; r.autoTrimEndMs = 100; }, false },
        { "end trim at the duration", [] (auto& r) { r.autoTrimStartMs = 100; r.autoTrimEndMs = 1000; }, true },
        { "end trim past the duration", [] (auto& r) { r.autoTrimEndMs = 1001; }, false },
    };
    for (const auto& c : cases)
    {
        auto row = goodRow();
        c.change (row);
        EXPECT_EQ (validateCueMetaRow ("media_00000000000a", row), c.ready) << c.name;
    }
    // Both ids are empty and so equal, yet the row is refused.
    EXPECT_FALSE (validateCueMetaRow ("", goodRow ("")));
}

TEST (CueMetaCoherence, QuarterSecondFloor)
{
    EXPECT_TRUE (cueLengthAtLeast250ms (12000, 48000.0));
    EXPECT_FALSE (cueLengthAtLeast250ms (11999, 48000.0));
    EXPECT_FALSE (cueLengthAtLeast250ms (0, 48000.0));
    EXPECT_FALSE (cueLengthAtLeast250ms (12000, 0.0));
    // Comparisons with NaN are false, so a test like rate <= 0 would let it through.
    EXPECT_FALSE (cueLengthAtLeast250ms (12000, std::numeric_limits<double>::quiet_NaN()));
}

class CuePadLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))); }

    void addAsset (const juce::String& id, int durationMs, std::vector<MediaVariant> variants = {})
    {
        MediaAsset asset;
        asset.id = id;
        asset.duration_ms = durationMs;
        asset.sample_rate = 48000;
        asset.channels = 2;
        asset.lufs_db = -16.0f;
        // The snapshot tests build their lookup keys in this same form, so the two must change
        // together.
        asset.original_source_path = "/src/" + id + ".wav";
        ASSERT_TRUE (test::insertLibraryAsset (library, asset, variants, false));
    }

    // The default of 48000 frames suits only an asset of 1000 ms; with another length the row
    // contradicts its asset. The insert needs no asset, which SingleAssetCheck relies on for its
    // orphan row.
    void addMeta (const juce::String& id, int metaVersion = 2, int64_t frames = 48000)
    {
        auto insert = library.getDatabase().prepare (
            "INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, auto_trim_start,"
            " auto_trim_end, seek_safe, peaks_lo, peaks_hi, mini, meta_version) VALUES (?1, 1, ?2, ?3, 48000.0, 2, -16.0, 0, -1, 1,"
            " x'01', x'01', x'01', ?4)");
        insert.bindText (1, "asset:" + id);
        insert.bindText (2, id);
        insert.bindInt64 (3, frames);
        insert.bindInt (4, metaVersion);
        insert.step();
        ASSERT_FALSE (insert.failed());
    }

    test::TempFolder temp;
    MediaLibrary library;
};

TEST_F (CuePadLibraryTest, SingleAssetCheck)
{
    addAsset ("media_00000000000a", 1000);
    addMeta ("media_00000000000a");
    addAsset ("media_00000000000b", 1000);
    addMeta ("media_00000000000b", 1);
    // These two have no cue_meta row, so the length alone decides, and 250 ms is the shortest that
    // passes.
    addAsset ("media_00000000000c", 250);
    addAsset ("media_00000000000d", 249);
    // A row whose asset is gone reads the asset's values as 0.
    addMeta ("media_00000000000e");
    ASSERT_TRUE (library.loadAssets());

    EXPECT_TRUE (library.isAssetCuePadReady ("media_00000000000a"));
    EXPECT_FALSE (library.isAssetCuePadReady ("media_00000000000b"));
    EXPECT_TRUE (library.isAssetCuePadReady ("media_00000000000c")) << "no cue_meta row, long enough";
    EXPECT_FALSE (library.isAssetCuePadReady ("media_00000000000d"));
    EXPECT_FALSE (library.isAssetCuePadReady ("media_00000000000e"));
    EXPECT_FALSE (library.isAssetCuePadReady ("media_unknown0000"));
    EXPECT_FALSE (library.isAssetCuePadReady (""));
    ASSERT_TRUE (library.close());
    EXPECT_FALSE (library.isAssetCuePadReady ("media_00000000000a"));
}

TEST_F (CuePadLibraryTest, SnapshotJoinsAssetsMetaAndVariants)
{
    MediaVariant older = test::libraryVariant ("source_reference", "/src/a.wav");
    // JUCE counts months from 0, so these are 1 and 2 January. The variants go in oldest first and
    // must come back newest first.
    older.created_at = juce::Time (2025, 0, 1, 0, 0);
    MediaVariant newer = test::libraryVariant ("original_copy", "/copy/a.wav");
    newer.created_at = juce::Time (2025, 0, 2, 0, 0);
    addAsset ("media_00000000000a", 1000, { older, newer });
    addMeta ("media_00000000000a");
    addAsset ("media_00000000000b", 200);
    addAsset ("media_00000000000c", 900);

    std::vector<CuePadSnapshotRow> rows;
    // The keys are out of id order and one matches nothing: rows come back sorted by id, and an
    // unknown key adds no row.
    ASSERT_TRUE (library.readCuePadSnapshot ({ "/src/media_00000000000b.wav", "/src/media_00000000000a.wav", "/src/none.wav" }, rows));
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].assetId, "media_00000000000a");
    EXPECT_EQ (rows[0].sourcePathKey, "/src/media_00000000000a.wav");
    EXPECT_TRUE (rows[0].cuePadReady);
    ASSERT_EQ (rows[0].variants.size(), 2u);
    EXPECT_EQ (rows[0].variants[0].file_path, "/copy/a.wav");
    EXPECT_EQ (rows[0].variants[1].variant_type, "source_reference");
    EXPECT_EQ (rows[1].assetId, "media_00000000000b");
    EXPECT_FALSE (rows[1].cuePadReady);
    EXPECT_TRUE (rows[1].variants.empty());

    // Without keys every asset is read. The vector still holds two rows, which must be replaced,
    // since 3 are expected and not 5.
    ASSERT_TRUE (library.readCuePadSnapshot (rows));
    EXPECT_EQ (rows.size(), 3u);
    EXPECT_TRUE (rows[2].cuePadReady);

    ASSERT_TRUE (library.close());
    // On failure the old rows are cleared, so a caller cannot take them for fresh ones.
    EXPECT_FALSE (library.readCuePadSnapshot (rows));
    EXPECT_TRUE (rows.empty());
}

TEST_F (CuePadLibraryTest, KeysBeyondTheVariableLimitGiveTheSameRows)
{
    juce::StringArray keys;
    for (int i = 0; i < 23; ++i)
    {
        // Ids out of key order, so the chunks must be merged by id.
        const auto id = "media_" + juce::String::toHexString ((i * 7) % 23).paddedLeft ('0', 12);
        // 7 and 23 share no factor, so the formula above gives 23 different ids: i = 1 gives 7 and
        // i = 4 gives 5.
        addAsset (id, 300 + i, { test::libraryVariant ("original_copy", "/copy/" + id), test::libraryVariant ("source_reference", "/src/" + id) });
        // These rows claim 1000 ms against the asset's 300 + i, so their assets are not ready,
        // while those without a row are. The comparison below thus sees both values.
        if (i % 3 == 0)
            addMeta (id);
        keys.add ("/src/" + id + ".wav");
    }
    // The repeat sits 19 places after the first mention, so the two can fall into different chunks
    // and must still give one row.
    keys.add (keys[4]); // named twice
    keys.add ("/src/missing.wav");

    std::vector<CuePadSnapshotRow> whole;
    ASSERT_TRUE (library.readCuePadSnapshot (keys, whole));
    ASSERT_EQ (whole.size(), 23u);

    // From here on a statement may hold at most five parameters, so the 24 different keys need at
    // least five queries.
    sqlite3_limit (library.getDatabase().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 5);
    std::vector<CuePadSnapshotRow> chunked;
    ASSERT_TRUE (library.readCuePadSnapshot (keys, chunked));
    ASSERT_EQ (chunked.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
    {
        EXPECT_EQ (chunked[i].assetId, whole[i].assetId) << i;
        EXPECT_EQ (chunked[i].cuePadReady, whole[i].cuePadReady) << i;
        ASSERT_EQ (chunked[i].variants.size(), 2u) << i;
        EXPECT_EQ (chunked[i].variants[0].file_path, whole[i].variants[0].file_path) << i;
    }
    EXPECT_TRUE (std::is_sorted (chunked.begin(), chunked.end(), [] (const auto& a, const auto& b) { return a.assetId < b.assetId; }));
}
} // namespace plinova

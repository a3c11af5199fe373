/*
 * Checks what is derived from a Set's content for playback: usage weights per cart, the order in
 * which carts are preloaded, and the file and trim range each cart plays. Usage rows become
 * weights, and weights order the preload candidates through a lookup. Playback inputs are resolved
 * from a media asset's variants, either through a snapshot taken beforehand or directly from the
 * library, and both ways must agree. Small builders and a fixed clock value keep the expected
 * numbers reproducible.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "common/MediaLibraryTestSupport.h"
#include "library/MediaLibrary.h"
#include "library/MediaLibraryAssetLookup.h"
#include "model/SetLoadDerivations.h"

namespace plinova
{
namespace
{
constexpr int64_t hourMs = 3600 * 1000;
// juce::Time counts months from 0, so 5 is June; the final false selects UTC, which keeps the
// value independent of the machine's time zone.
const int64_t nowMs = juce::Time (2026, 5, 10, 12, 0, 0, 0, false).toMilliseconds();

// A pad has a file but no media asset unless told otherwise; passing "" as the file makes a pad
// with nothing to play.
Cart cart (int id, int bankId, int slot, const juce::String& file = "/a.wav", const juce::String& asset = {})
{
    Cart c;
    c.id = id;
    c.bankId = bankId;
    c.slot = slot;
    c.filePath = file;
    c.mediaAssetId = asset;
    return c;
}

Bank bank (int id, const juce::String& stableId)
{
    Bank b;
    b.id = id;
    b.stableBankId = stableId;
    return b;
}

CueUsageRow usage (const juce::String& bankId, int slot, double score, int64_t playedMs)
{
    CueUsageRow row;
    row.stableBankId = bankId;
    row.slot = slot;
    row.score = score;
    // A playedMs of 0 leaves the time text empty, as for a pad with no recorded play.
    if (playedMs != 0)
        row.lastPlayedIso = juce::Time (playedMs).toISO8601 (true);
    return row;
}
} // namespace

TEST (CueUsageWeights, DecayHalvesEveryTwoDays)
{
    const std::vector<Bank> banks { bank (1, "b1") };
    const std::vector<Cart> carts { cart (10, 1, 0), cart (11, 1, 1), cart (12, 1, 2), cart (13, 1, 3), cart (14, 1, 4, "") };
    const std::vector<CueUsageRow> rows {
        usage ("b1", 0, 4.0, nowMs - 48 * hourMs),
        usage ("b1", 1, 4.0, nowMs),
        usage ("b1", 2, 4.0, 0),
        usage ("b1", 3, 4.0, nowMs + 5 * hourMs), // in the future: age 0
        usage ("b1", 4, 4.0, nowMs),              // pad without a file
        usage ("nobank", 0, 9.0, nowMs),
        usage ("b1", 1, 0.0, nowMs),              // score 0: skipped, earlier weight stays
    };
    // Score 4 weighs 800 at age 0 and, one half-life of 48 hours later, 800 / 2 = 400.
    const auto weights = computeCueUsageWeights (banks, carts, rows, nowMs);
    EXPECT_NEAR (weights.at (10), 400.0f, 0.01f);
    EXPECT_NEAR (weights.at (11), 800.0f, 0.01f);
    // A row without a play time still gets an entry, with weight 0; at() would throw if it were
    // absent.
    EXPECT_NEAR (weights.at (12), 0.0f, 1e-6f);
    EXPECT_NEAR (weights.at (13), 800.0f, 0.01f);
    EXPECT_EQ (weights.count (14), 0u);
    // Carts 10 to 13 only: the pad without a file and the row of an unknown Bank add nothing.
    EXPECT_EQ (weights.size(), 4u);
}

TEST (PreloadCandidates, VisibleBanksFirstThenWeightStableOrder)
{
    const std::vector<Cart> carts { cart (1, 1, 0), cart (2, 2, 0), cart (3, 2, 1), cart (4, 1, 1), cart (5, 2, 2, ""), cart (6, 2, 3) };
    CueUsageWeights weights { { 1, 900.0f }, { 6, 10.0f } };
    const auto list = buildPreloadCandidateList (carts, makeWeightLookup (weights), { 2 });
    std::vector<int> ids;
    for (const auto& c : list)
        ids.push_back (c.cartId);
    // Bank 2 is visible, so cart 6 (weight 10) leads, then 2 and 3, which have no weight and keep
    // their given order. Cart 1 follows despite its 900, because visibility counts before weight.
    // Cart 5 has no file and is left out.
    EXPECT_EQ (ids, (std::vector<int> { 6, 2, 3, 1, 4 }));
    EXPECT_TRUE (list[0].visible);
    EXPECT_FALSE (list[3].visible);
}

TEST (PlaybackInputs, ChoosesFileAndTrims)
{
    test::TempFolder temp;
    const auto present = temp.file ("present.wav");
    // The content need not be audio: these cases only ask whether the file exists.
    present.replaceWithText ("x");
    const auto missing = temp.file ("missing.wav").getFullPathName();
    const std::vector<std::pair<int32_t, juce::String>> copy { { 2, present.getFullPathName() } };

    struct Case
    {
        const char* name;
        juce::String asset;
        bool known;
        int rate;
        std::vector<std::pair<int32_t, juce::String>> variants;
        int trimStart, trimEnd;
        bool hasInputs;
        int start, end, source, failure;
    };
    // A trimEnd of -1 means the asset's end, here 90000 ms. A start of 95000 lies past it, so
    // there is no range to play, yet the source stays resolved as 2 with failure 0. Only an asset
    // or file that can't be resolved sets a failure: 1 for an empty id, 2 for an unknown asset, 3
    // when no variant's file exists.
    const Case cases[] = {
        { "to the end", "a", true, 44100, copy, 1000, -1, true, 1000, 90000, 2, 0 },
        { "empty range", "a", true, 44100, copy, 95000, -1, false, 0, 0, 2, 0 },
        { "rate unknown", "a", true, 0, copy, 0, -1, false, 0, 0, 2, 0 },
        { "empty id", "", true, 44100, copy, 0, -1, false, 0, 0, 0, 1 },
        { "unknown asset", "a", false, 44100, copy, 0, -1, false, 0, 0, 0, 2 },
        { "source gone", "a", true, 44100, { { 3, missing } }, 0, -1, false, 0, 0, 0, 3 },
    };
    for (const auto& c : cases)
    {
        const auto input = buildPlaybackInput (7, c.asset, c.known, c.rate, 90000, c.variants, c.trimStart, c.trimEnd, playableFileExists);
        EXPECT_EQ (input.cartId, 7) << c.name;
        EXPECT_EQ (input.hasInputs, c.hasInputs) << c.name;
        EXPECT_EQ (input.trimStartMs, c.start) << c.name;
        EXPECT_EQ (input.trimEndMs, c.end) << c.name;
        EXPECT_EQ (input.resolvedSource, c.source) << c.name;
        EXPECT_EQ (input.resolveFailure, c.failure) << c.name;
        if (c.hasInputs)
        {
            EXPECT_EQ (input.file, present) << c.name;
            EXPECT_EQ (input.sourceRate, 44100.0) << c.name;
        }
    }
}

TEST (PlaybackInputs, SnapshotAndLiveLibraryAgree)
{
    test::TempFolder temp;
    const auto file = temp.file ("cue.wav");
    file.replaceWithText ("x");

    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("library")));
    MediaAsset asset;
    asset.id = "media_1";
    asset.sample_rate = 48000;
    asset.duration_ms = 5000;
    ASSERT_TRUE (test::insertLibraryAsset (library, asset, { test::libraryVariant ("original_copy", file.getFullPathName()) }));
    const MediaLibraryAssetLookup lookup (library);

    const std::vector<Cart> carts { cart (1, 1, 0, "/x.wav", "media_1"), cart (2, 1, 1, "/y.wav", "media_2"), cart (3, 1, 2, "/z.wav", "") };
    const auto snapshot = resolveCartMediaAssets (lookup, carts);
    // Three carts give two entries: an unknown asset is recorded as not known, while an empty id
    // gets no entry.
    EXPECT_EQ (snapshot.size(), 2u);
    EXPECT_TRUE (snapshot.at ("media_1").known);
    EXPECT_FALSE (snapshot.at ("media_2").known);

    const auto fromSnapshot = derivePlaybackInputs (snapshot, carts, playableFileExists);
    // One input per cart, in cart order, even for carts that can't play; the loop below pairs them
    // by index.
    ASSERT_EQ (fromSnapshot.size(), 3u);
    for (size_t i = 0; i < carts.size(); ++i)
    {
        const auto live = derivePlaybackInput (lookup, carts[i]);
        EXPECT_EQ (fromSnapshot[i].hasInputs, live.hasInputs) << i;
        EXPECT_EQ (fromSnapshot[i].file, live.file) << i;
        EXPECT_EQ (fromSnapshot[i].trimEndMs, live.trimEndMs) << i;
        EXPECT_EQ (fromSnapshot[i].resolveFailure, live.resolveFailure) << i;
    }
    // Agreement alone would also hold if both ways failed, so the first cart's result is checked
    // by value.
    EXPECT_TRUE (fromSnapshot[0].hasInputs);
    EXPECT_EQ (fromSnapshot[0].trimEndMs, 5000);
}
} // namespace plinova

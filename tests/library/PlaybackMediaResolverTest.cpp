/*
 * Checks how an asset id becomes a path that can be played, both through the resolver and through
 * the library's own getPlayableFilePath. Each test stores an asset with chosen variants and then
 * asks for it, so the answer depends on the variant's kind, its place in the list and whether its
 * file exists. The two lookups do not share one rule: the library's passes over optimized_playback
 * variants. The fixture's files hold a single letter, since these lookups go by existence and not
 * by audio content.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "library/PlaybackMediaResolver.h"

namespace plinova
{
namespace
{
MediaVariant variant (const juce::String& type, const juce::String& path)
{
    return test::libraryVariant (type, path);
}

// The resolver is built on the library before SetUp opens it, so it must ask the library at each
// call and not at construction. The library has to stay declared above it.
class PlaybackMediaResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (library.openAt (temp.file ("root")));
        existing = temp.file ("copy.wav");
        existing.replaceWithText ("x");
        otherExisting = temp.file ("source.wav");
        otherExisting.replaceWithText ("y");
        // This path is named but never created; it stands for a variant whose file has gone.
        missing = temp.file ("gone.wav");
    }

    // A fatal failure in here leaves this helper but not the test that called it, so the test goes
    // on without the asset.
    void addAsset (const juce::String& id, std::vector<MediaVariant> variants)
    {
        MediaAsset asset;
        asset.id = id;
        ASSERT_TRUE (test::insertLibraryAsset (library, asset, variants));
    }

    test::TempFolder temp;
    juce::File existing, otherExisting, missing;
    MediaLibrary library;
    PlaybackMediaResolver resolver { library };
};
} // namespace

// Ids are matched with case, so "MEDIA_ABC" does not find "media_abc". An empty id has a failure
// of its own.
TEST_F (PlaybackMediaResolverTest, FailuresForEmptyAndUnknownIds)
{
    addAsset ("media_abc", { variant ("original_copy", existing.getFullPathName()) });
    EXPECT_EQ (resolver.resolve ("").failure, ResolveFailure::empty_asset_id);
    EXPECT_EQ (resolver.resolve ("MEDIA_ABC").failure, ResolveFailure::unknown_asset);
    EXPECT_FALSE (resolver.resolve ("MEDIA_ABC").ok);
}

TEST_F (PlaybackMediaResolverTest, RanksVariantsAndFallsThroughMissingFiles)
{
    // One row gives the variants in stored order and the result expected from them; the name is
    // printed when a check fails.
    struct Case
    {
        const char* name;
        std::vector<MediaVariant> variants;
        bool ok;
        PlaybackSourceKind source;
        juce::String path;
    };
    const auto e = existing.getFullPathName();
    const auto o = otherExisting.getFullPathName();
    const auto m = missing.getFullPathName();
    const auto folder = temp.path().getFullPathName();
    // Kind decides first, then stored order among files that exist. With source references m, o, e
    // the first is missing, so o wins over e. "Original_Copy" is an unknown type because of its
    // case, and is passed over even though its file exists.
    const Case cases[] = {
        { "missing optimized falls to copy", { variant ("optimized_playback", m), variant ("original_copy", e) }, true, PlaybackSourceKind::original_copy, e },
        { "later better kind wins", { variant ("source_reference", o), variant ("original_copy", e) }, true, PlaybackSourceKind::original_copy, e },
        { "first existing of a kind wins", { variant ("source_reference", m), variant ("source_reference", o), variant ("source_reference", e) }, true, PlaybackSourceKind::source_reference, o },
        { "unknown types and empty paths", { variant ("Original_Copy", e), variant ("original_copy", "") }, false, PlaybackSourceKind::none, "" },
        { "a folder is not a file", { variant ("original_copy", folder) }, false, PlaybackSourceKind::none, "" },
        { "all gone", { variant ("original_copy", m) }, false, PlaybackSourceKind::none, "" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // All cases share one library, so each needs an id of its own: media_0, media_1 and so on.
        const auto id = "media_" + juce::String (n++);
        addAsset (id, c.variants);
        const auto result = resolver.resolve (id);
        EXPECT_EQ (result.ok, c.ok) << c.name;
        EXPECT_EQ (result.source, c.source) << c.name;
        EXPECT_EQ (result.filePath, c.path) << c.name;
        // The failure follows from ok: a known asset can fail here in one way, by having no
        // variant whose file is there.
        EXPECT_EQ (result.failure, c.ok ? ResolveFailure::none : ResolveFailure::no_playable_variant) << c.name;
    }
}

// A stored path longer than any path here (a media library from outside may
// hold one) names no file: its variant is not there, and the next one plays.
// A real path nested just under the bound still plays.
TEST_F (PlaybackMediaResolverTest, AVariantPathLongerThanAnyHereIsNotThere)
{
    auto folder = temp.path();
    // Each pass adds a separator and 200 bytes, so the loop ends between 3800 and 4000 bytes. With
    // "/deep.wav" the path has at most 4009, below Linux's limit of 4096, and each name stays
    // under the limit of 255.
    while (folder.getFullPathName().getNumBytesAsUTF8() < 3800)
        folder = folder.getChildFile (juce::String::repeatedString ("n", 200));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto deep = folder.getChildFile ("deep.wav");
    ASSERT_TRUE (deep.replaceWithText ("x"));
    const auto o = otherExisting.getFullPathName();
    // 524288 repeats of "./" make a path of over a million characters that would otherwise reduce
    // to "/copy.wav". It is stored under the better kind, so it would be tried first if it were
    // accepted.
    const auto overlong = "/" + juce::String::repeatedString ("./", 1 << 19) + "copy.wav";
    addAsset ("long", { variant ("original_copy", overlong), variant ("source_reference", o) });
    addAsset ("deep", { variant ("original_copy", deep.getFullPathName()) });

    const auto chosen = resolver.resolve ("long");
    EXPECT_TRUE (chosen.ok);
    EXPECT_EQ (chosen.filePath, o);
    EXPECT_EQ (library.getPlayableFilePath ("long"), o);
    // The overlong variant is left out when the library reads its rows, not merely passed over by
    // the resolver.
    ASSERT_EQ (library.getVariants ("long").size(), 1u);
    // The snapshot reads variants for all assets at once, so it needs the same bound. 5000 lies
    // above any path created here and far below the overlong one.
    std::vector<CuePadSnapshotRow> rows;
    ASSERT_TRUE (library.readCuePadSnapshot (rows));
    for (const auto& row : rows)
        for (const auto& v : row.variants)
            EXPECT_TRUE (v.file_path.length() < 5000) << row.assetId;

    EXPECT_EQ (resolver.resolve ("deep").filePath, deep.getFullPathName());
    EXPECT_EQ (library.getPlayableFilePath ("deep"), deep.getFullPathName());
}

// An existing copy wins, then an existing source. In "b" the optimized file exists but the source
// is returned, and in "c", where it is the sole variant, the result is empty.
TEST_F (PlaybackMediaResolverTest, PlayableFilePathPrefersAnExistingCopyThenSource)
{
    const auto e = existing.getFullPathName();
    const auto o = otherExisting.getFullPathName();
    const auto m = missing.getFullPathName();
    addAsset ("a", { variant ("source_reference", o), variant ("original_copy", e) });
    addAsset ("b", { variant ("optimized_playback", e), variant ("source_reference", o) });
    addAsset ("c", { variant ("optimized_playback", e) });
    addAsset ("d", { variant ("original_copy", m), variant ("source_reference", o) });
    addAsset ("e", { variant ("original_copy", m) });
    EXPECT_EQ (library.getPlayableFilePath ("a"), e);
    EXPECT_EQ (library.getPlayableFilePath ("b"), o);
    EXPECT_EQ (library.getPlayableFilePath ("c"), "");
    EXPECT_EQ (library.getPlayableFilePath ("d"), o);
    EXPECT_EQ (library.getPlayableFilePath ("e"), "");
    EXPECT_EQ (library.getPlayableFilePath (""), "");
}

TEST_F (PlaybackMediaResolverTest, ClosedLibraryKnowsNothing)
{
    addAsset ("media_abc", { variant ("original_copy", existing.getFullPathName()) });
    // Resolving once while the library is open shows that the later failure comes from closing it,
    // and that the earlier answer is not kept.
    ASSERT_EQ (resolver.resolve ("media_abc").source, PlaybackSourceKind::original_copy);
    ASSERT_TRUE (library.close());
    EXPECT_EQ (resolver.resolve ("media_abc").failure, ResolveFailure::unknown_asset);
    // The empty id is still reported as such, so that check does not depend on an open library.
    EXPECT_EQ (resolver.resolve ("").failure, ResolveFailure::empty_asset_id);
    EXPECT_TRUE (library.getVariants ("media_abc").empty());
}

// Rank 1 is the best kind and 0 means an unknown one, so 0 must not be read as better than 1. The
// names take plain integers, and numbers outside the range, such as 7 or -1, give "none".
TEST (VariantKindNames, RanksAndNames)
{
    EXPECT_EQ (variantKindRank ("optimized_playback"), 1);
    EXPECT_EQ (variantKindRank ("original_copy"), 2);
    EXPECT_EQ (variantKindRank ("source_reference"), 3);
    EXPECT_EQ (variantKindRank ("SOURCE_REFERENCE"), 0);
    EXPECT_EQ (variantKindName (2), "original_copy");
    EXPECT_EQ (variantKindName (7), "none");
    EXPECT_EQ (resolveFailureName (3), "no_playable_variant");
    EXPECT_EQ (resolveFailureName (-1), "none");
}
} // namespace plinova

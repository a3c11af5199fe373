/*
 * Drives the path that finds media for the carts of an opened set, with real files in a temporary
 * folder and a real library. A plan sorts carts into imports, repoints and counts; each import is
 * then staged, and one commit writes the results back into the carts. The last test builds a probe
 * of cart paths and package lists, and passes playableFileExists in as the check that decides what
 * is missing. The tests share one fixture, whose library has to be open before any import or plan.
 */
#include <gtest/gtest.h>

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "library/OpenSetMediaResolution.h"
#include "model/Cart.h"
#include "model/SetModel.h"

namespace plinova
{
namespace
{
// Members are destroyed in reverse order, so the library goes before the temporary folder that
// holds its files.
class OpenSetMediaResolutionTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a library that
    // did not open.
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    // Creates the parent folders first, since tests ask for nested names such as
    // "set/sub/deep.wav". The default length gives 0.5 * 48000 = 24000 samples. The write is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    juce::File wav (const juce::String& relative, double seconds = 0.5)
    {
        const auto file = temp.file (relative);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, (int) (seconds * 48000), 48000.0, 440.0, 0.5f), 48000.0, 16));
        return file;
    }

    // The reference stays valid while more carts are added: the model holds each cart through a
    // unique_ptr, so growth moves the pointer and not the cart. The commit test relies on this
    // when it keeps three of them at once.
    Cart& addCart (const juce::String& name, const juce::String& path, const juce::String& assetId = {})
    {
        auto cart = std::make_unique<Cart>();
        cart->id = model.nextCartId++;
        cart->name = name;
        cart->filePath = path;
        cart->mediaAssetId = assetId;
        model.carts.push_back (std::move (cart));
        return *model.carts.back();
    }

    test::TempFolder temp;
    MediaLibrary library;
    SetModel model;
};

// Eight carts give two unchanged, one repoint, two imports, one ambiguous and one missing. That
// makes seven: the cart with neither path nor asset falls under no heading.
TEST_F (OpenSetMediaResolutionTest, PlanSortsCartsIntoImportsRepointsAndCounts)
{
    const auto libraryFile = wav ("lib/ready.wav");
    const auto readyId = library.importFile (libraryFile, {});
    ASSERT_TRUE (readyId.isNotEmpty()) << library.lastError();
    const auto copy = library.getPlayableFilePath (readyId);

    const auto besideSet = temp.file ("set");
    // The cart asks for "found.wav", so this spelling shows that the search by name ignores case.
    wav ("set/Found.WAV");
    // The same name in two searched folders gives two candidates, and the plan counts the cart as
    // ambiguous instead of choosing one.
    wav ("set/twice.wav");
    wav ("other/twice.wav");
    wav ("set/sub/deep.wav");

    addCart ("no path", {});
    addCart ("at library", copy, readyId);                       // unchanged
    addCart ("moved", "/gone/ready.wav", readyId);               // repoint
    addCart ("plain", wav ("plain.wav").getFullPathName());      // unchanged
    addCart ("  By Name ", "/elsewhere/found.wav");              // import from the search folder
    addCart ("", "/elsewhere/twice.wav");                        // ambiguous
    addCart ("", "/elsewhere/deep.wav");                         // missing: subfolders are not searched
    // The file exists, as it does for "plain", but an asset id the library does not know turns the
    // result from unchanged into an import.
    addCart ("unknown asset", wav ("own.wav").getFullPathName(), "media_000000000000"); // import own file

    // The set folder is listed twice, once with a trailing slash. It must count as one folder, or
    // Found.WAV would be found twice and become ambiguous. The folder "none" does not exist and
    // must do no harm.
    const juce::Array<juce::File> folders { besideSet, juce::File (besideSet.getFullPathName() + "/"), temp.file ("other"), temp.file ("none") };
    const auto plan = planOpenSetMediaResolution (model, library, folders);
    EXPECT_EQ (plan.unchangedCount, 2);
    ASSERT_EQ (plan.repoints.size(), 1u);
    EXPECT_EQ (plan.repoints[0].filePath, copy);
    ASSERT_EQ (plan.imports.size(), 2u);
    // The title is the cart's name with the outer spaces trimmed. Imports keep the order of the
    // carts, so the later cart's own.wav is second.
    EXPECT_EQ (plan.imports[0].title, "By Name");
    EXPECT_EQ (plan.imports[0].sourceFile, besideSet.getChildFile ("Found.WAV"));
    EXPECT_EQ (plan.imports[1].sourceFile, temp.file ("own.wav"));
    EXPECT_EQ (plan.ambiguousCount, 1);
    EXPECT_EQ (plan.missingCount, 1);
}

TEST_F (OpenSetMediaResolutionTest, CommitPointsCartsAtLibraryCopiesAndCountsFailures)
{
    auto& good = addCart ("", "/elsewhere/a.wav");
    auto& bad = addCart ("Bad", "/elsewhere/b.wav");
    auto& moved = addCart ("Moved", "/elsewhere/c.wav", "media_x");

    std::vector<OpenSetMediaStagedImport> staged;
    OpenSetMediaResolutionImport item { good.id, wav ("set/a.wav"), "Alpha" };
    // The staged entry repeats the cart id, file and title beside the staging result, so the
    // commit can match each result to its cart.
    staged.push_back ({ item.cartId, item.sourceFile, item.title, stageOpenSetMediaImport (library, item, {}) });
    OpenSetMediaResolutionImport empty { bad.id, temp.file ("set/empty.wav"), "" };
    // A file of zero bytes exists but holds no audio, so the failure comes from its content and
    // not from a missing path.
    empty.sourceFile.create();
    staged.push_back ({ empty.cartId, empty.sourceFile, empty.title, stageOpenSetMediaImport (library, empty, {}) });

    const auto target = wav ("lib/c.wav");
    // Two repoints name the same cart. The first target exists and is applied; the second does
    // not, and must neither move the cart again nor raise the count to 2.
    const auto result = commitOpenSetMediaImports (model, library, staged,
                                                   { { moved.id, target.getFullPathName() }, { moved.id, "/no/such.wav" } });
    EXPECT_EQ (result.repointedCount, 1);
    EXPECT_EQ (result.committedCount, 1);
    EXPECT_EQ (result.failedCount, 1);
    EXPECT_EQ (moved.filePath, target.getFullPathName());
    EXPECT_TRUE (good.filePath.startsWith (library.getMediaRoot().getFullPathName()));
    // The cart had no name, so it takes the import's title, which the library asset carries too.
    EXPECT_EQ (good.name, "Alpha");
    EXPECT_EQ (library.findAsset (good.mediaAssetId)->title, "Alpha");
    // A cart whose import fails keeps its old path.
    EXPECT_EQ (bad.filePath, "/elsewhere/b.wav");
}

TEST_F (OpenSetMediaResolutionTest, MissingMediaCountAndPackageAvailability)
{
    const auto id = library.importFile (wav ("src/a.wav"), {});
    ASSERT_TRUE (id.isNotEmpty());
    addCart ("asset", "/x", id);                               // playable through the library
    addCart ("unknown", wav ("src/b.wav").getFullPathName(), "media_000000000000"); // plays its own file
    addCart ("own file", temp.file ("src/a.wav").getFullPathName()); // own file exists
    const auto& gone = addCart ("gone", "/gone.wav");           // missing
    addCart ("no path", {});

    const auto probe = buildMissingMediaProbe (library, model.carts);
    // Five carts give four probe entries, because a cart with no path and no asset has nothing
    // that could be missing.
    EXPECT_EQ (probe.carts.size(), 4u);
    EXPECT_EQ (findMissingMediaCarts (probe, playableFileExists), std::vector<int32_t> { gone.id });
    EXPECT_EQ (countMissingMedia (probe, playableFileExists), 1);

    // One list of candidate paths comes back per item, in the order given: two for the imported
    // asset, the path itself for the second, and an empty list for the item that names nothing.
    const auto lists = checkPackageMediaAvailability (library, { { id, {} }, { {}, "/gone.wav" }, { {}, {} } });
    ASSERT_EQ (lists.size(), 3u);
    EXPECT_EQ (lists[0].size(), 2);
    EXPECT_EQ (lists[1], juce::StringArray ("/gone.wav"));
    EXPECT_TRUE (lists[2].isEmpty());
    const auto summary = summarisePackageMediaAvailability (lists, playableFileExists);
    // The summary counts items, not paths: the first item's two paths make one available item, and
    // the empty list counts as missing, so 1 + 2 = 3.
    EXPECT_EQ (summary.total, 3);
    EXPECT_EQ (summary.available, 1);
    EXPECT_EQ (summary.missing, 2);
    EXPECT_FALSE (summary.noneAvailable);
    // With no items at all the flag stays false, so an empty package is not reported as one whose
    // media is all gone.
    EXPECT_FALSE (summarisePackageMediaAvailability ({}, playableFileExists).noneAvailable);
}
} // namespace
} // namespace plinova

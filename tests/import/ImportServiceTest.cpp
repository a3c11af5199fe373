// The synchronous import service over a real media library in a temporary folder.

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "import/ImportService.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Member order matters: service is built from library, so library must be declared before it, and
// temp comes first because the library is opened inside it. Destruction runs the other way round,
// which removes the folder last.
struct ImportServiceTest : ::testing::Test
{
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a library
    // that did not open.
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    juce::File wav (const juce::String& name, int frames = 12000)
    {
        const auto file = temp.file ("in/" + name);
        file.getParentDirectory().createDirectory();
        // EXPECT rather than ASSERT, because GoogleTest's fatal checks cannot be used in a
        // function that returns a value. The default 12000 frames at 48000 Hz last a quarter of a
        // second.
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, frames, 48000.0, 330.0, 0.3f), 48000.0, 16));
        return file;
    }

    // Asset folders (media root / year / month / media_...), committed or staged.
    int filesUnderMediaRoot() const
    {
        int n = 0;
        const auto root = library.getMediaRoot();
        // The search is recursive, so the three steps up to the root keep out "media_" folders at
        // any other depth.
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "media_*", juce::File::findDirectories))
            n += entry.getFile().getParentDirectory().getParentDirectory().getParentDirectory() == root ? 1 : 0;
        return n;
    }

    test::TempFolder temp;
    MediaLibrary library;
    ImportService service { library };
};

TEST_F (ImportServiceTest, ImportOneTellsWhatHappened)
{
    const auto notes = temp.file ("in/notes.txt");
    // The text file was not created either, yet the answer is Unsupported: the type is judged
    // before access. The missing song has a supported type and so gets Inaccessible.
    EXPECT_EQ (service.importOne (notes, {}).outcome, ImportService::Outcome::Unsupported);
    EXPECT_EQ (service.importOne (temp.file ("in/song.wav"), {}).outcome, ImportService::Outcome::Inaccessible);

    // The same path that was just inaccessible now exists and imports normally, so the failed try
    // left nothing behind that blocks it.
    const auto song = wav ("song.wav");
    const auto first = service.importOne (song, {});
    EXPECT_EQ (first.outcome, ImportService::Outcome::Imported);
    EXPECT_TRUE (first.assetId.startsWith ("media_"));
    const auto again = service.importOne (song, {});
    EXPECT_EQ (again.outcome, ImportService::Outcome::Duplicate);
    EXPECT_EQ (again.assetId, first.assetId);
}

TEST_F (ImportServiceTest, BatchStagesARepeatedFileOnceAndReportsInFileOrder)
{
    const auto a = wav ("a.wav");
    const auto b = temp.file ("in/b.txt");
    b.replaceWithText ("not audio");
    // Written with the same arguments as a.wav, yet expected to be imported: equal audio under
    // another path is no duplicate.
    const auto c = wav ("c.wav");
    juce::Array<int> progress;
    const auto result = service.importFiles ({ a, b, a, c }, "/drop", CancelToken::makeNew(),
                                             [&] (const ImportProgress& p) { progress.add (p.done); });
    ASSERT_EQ (result.files.size(), 4u);
    EXPECT_EQ (result.files[0].outcome, ImportService::Outcome::Imported);
    EXPECT_EQ (result.files[1].outcome, ImportService::Outcome::Unsupported); // after A, though decided first
    EXPECT_EQ (result.files[2].outcome, ImportService::Outcome::Duplicate);
    EXPECT_EQ (result.files[2].assetId, result.files[0].assetId);
    EXPECT_EQ (result.files[3].outcome, ImportService::Outcome::Imported);
    EXPECT_EQ (result.imported, 2);
    EXPECT_EQ (result.duplicate, 1);
    EXPECT_EQ (result.unsupported, 1);
    // Unsupported and repeated files count as done too, so progress rises by one for each of the
    // four.
    EXPECT_EQ (progress, juce::Array<int> (1, 2, 3, 4));
    EXPECT_EQ (filesUnderMediaRoot(), 2); // one copy of a.wav
    EXPECT_EQ (library.getAssets().size(), 2u);

    // A single file takes the serial form and finds the asset.
    const auto one = service.importFiles ({ a }, {});
    ASSERT_EQ (one.files.size(), 1u);
    EXPECT_EQ (one.files[0].outcome, ImportService::Outcome::Duplicate);
}

TEST_F (ImportServiceTest, ACancelLeavesNoStagedCopy)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < 50; ++i)
        files.add (wav ("t" + juce::String (i).paddedLeft ('0', 2) + ".wav", 48000));
    const auto token = CancelToken::makeNew();
    const auto result = service.importFiles (files, {}, token, [&] (const ImportProgress& p) {
        // Cancelling from inside the progress callback makes sure the batch is still running, with
        // files left to do.
        if (p.done == 3)
            token.cancel();
    });
    EXPECT_LT (result.files.size(), 50u);
    // Files that were not reached have no result, and each returned result falls under exactly one
    // count.
    EXPECT_EQ (result.imported + result.duplicate + result.unsupported + result.inaccessible + result.failed,
               (int) result.files.size());
    // Every copy on disk belongs to a committed asset.
    EXPECT_EQ (filesUnderMediaRoot(), (int) library.getAssets().size());
}
} // namespace
} // namespace plinova

/*
 * Checks how the artifact store stages, publishes, resolves and evicts analysis files, working on
 * real files in a temporary folder. A test first stages files, then publishes that staging
 * directory: on success it becomes a generation below the producer's directory, on failure it is
 * deleted and an error text says why. The manifest written into a generation ties it to its media
 * asset, producer and version, and later lookups check it against those three. The eviction tests
 * publish several generations, then lower the byte budget and look at which directories are left
 * on disk.
 */
#include <gtest/gtest.h>

#include "analysis/ArtifactStore.h"
#include "common/TestSupport.h"

#include <filesystem>

namespace plinova
{
namespace
{
class ArtifactStoreTest : public ::testing::Test
{
protected:
    // A staging directory holding the named files, each of the given size.
    juce::File stage (const juce::StringArray& files, int bytes = 100, const juce::String& asset = "media_1a2b")
    {
        juce::String error;
        const auto dir = store.createStaging (asset, "plinova.analysis.stems", 1, error);
        EXPECT_TRUE (dir.isDirectory()) << error;
        for (const auto& name : files)
        {
            // The content is zeros, since the tests look at names and sizes and not at the audio.
            // The size matters twice: as the byte count in the manifest, and as the weight of a
            // generation in the eviction tests.
            juce::MemoryBlock data ((size_t) bytes, true);
            dir.getChildFile (name).replaceWithData (data.getData(), data.getSize());
        }
        return dir;
    }

    // Budget 0 publishes without evicting anything, so a test gets eviction only when it passes a
    // budget. The required files default to the pair most tests stage; a test that stages other
    // files has to name them here too.
    ArtifactPublishResult publish (const juce::File& staging, int64_t budget = 0,
                                   const juce::StringArray& files = { "vocals.wav", "rest.wav" },
                                   const juce::String& asset = "media_1a2b")
    {
        // The empty last argument is the cancel callback: without one the publication runs to its
        // end.
        return store.publishGeneration (asset, "plinova.analysis.stems", 1, staging, files, budget, {});
    }

    int stagingCount() const { return store.stagingRoot().getNumberOfChildFiles (juce::File::findDirectories); }

    // Declared before the store because the store's root is built from it. Members are destroyed
    // in reverse order, so the store is gone before its folder is.
    test::TempFolder temp;
    ArtifactStore store { temp.file ("artifacts") };
};
} // namespace

TEST_F (ArtifactStoreTest, PathComponentsAndStagingNames)
{
    // Characters other than ASCII letters, digits, '-' and '_' become one underscore per
    // character, not per byte: the accented letter takes two bytes in UTF-8 but gives one
    // underscore, and the space gives the second in "caf__1". Dots and slashes are replaced as
    // well, so "../x" cannot climb out of its folder. An empty text becomes "empty", as a path
    // component needs a name.
    for (const auto& [in, out] : std::vector<std::pair<juce::String, juce::String>> {
             { "plinova.analysis.stems", "plinova_analysis_stems" },
             { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 1")), "caf__1" },
             { "", "empty" },
             { "A-z_09", "A-z_09" },
             { "../x", "___x" } })
        EXPECT_EQ (sanitiseArtifactPathComponent (in), out) << in;

    const auto staging = stage ({});
    EXPECT_EQ (staging.getParentDirectory(), store.stagingRoot());
    {
        const auto name = staging.getFileName();
        // The name is made of asset, cleaned producer and version, then 32 lower-case hex digits
        // that keep two stagings of the same analysis apart.
        const juce::String prefix ("media_1a2b-plinova_analysis_stems-v1-");
        EXPECT_TRUE (name.startsWith (prefix) && name.length() == prefix.length() + 32
                     && name.substring (prefix.length()).containsOnly ("0123456789abcdef")) << name;
    }
    // Only a directory below the staging root counts. The root itself does not: it holds the
    // staging directories of other jobs as well.
    EXPECT_TRUE (store.isStagingDirectory (staging));
    EXPECT_FALSE (store.isStagingDirectory (store.stagingRoot()));
    EXPECT_FALSE (store.isStagingDirectory (temp.path()));
    EXPECT_EQ (store.producerDirectory ("media_1a2b", "plinova.analysis.stems", 1),
               temp.file ("artifacts/media_1a2b/plinova_analysis_stems/v1"));

    juce::String error;
    // A store without a root refuses to stage: it returns the null file and a reason, and no
    // relative path comes out of it.
    EXPECT_EQ (ArtifactStore (juce::File()).createStaging ("m", "p", 1, error), juce::File());
    EXPECT_EQ (error, "missing artifact root");

    // A path lies within itself, and a trailing slash on the parent makes no difference. The
    // comparison respects component borders: "/a/bc" begins with the text "/a/b" but is its
    // sibling.
    EXPECT_TRUE (isPathWithin ("/a/b/c", "/a/b/"));
    EXPECT_TRUE (isPathWithin ("/a/b", "/a/b"));
    EXPECT_FALSE (isPathWithin ("/a/bc", "/a/b"));
    // A file name must be one plain component. The backslash is refused too, although on Linux it
    // is an ordinary character in a name.
    for (const auto* name : { "", ".", "..", "a/b", "a\\b" })
        EXPECT_FALSE (isSafeArtifactFileName (name)) << name;
}

TEST_F (ArtifactStoreTest, ManifestIsByteExact)
{
    // The quotes in the second name make the manifest escape it, in required_files and in files
    // alike.
    const auto dir = stage ({ "vocals.wav", "rest \"x\".wav" }, 7);
    juce::String error;
    ASSERT_TRUE (writeArtifactManifest (dir, "media_1", "plinova.analysis.stems", 1, { "vocals.wav", "rest \"x\".wav" }, error))
        << error;
    const auto text = dir.getChildFile ("plinova-analysis-artifact.json").loadFileAsString();
    // The text is compared whole, so the order of the fields, the spacing, the CRLF line ends and
    // the final line end are all part of the format. Each file's byte count is the 7 it was staged
    // with.
    EXPECT_EQ (text, "{\r\n"
                     "  \"schema\": \"plinova.analysis.artifact.v1\",\r\n"
                     "  \"media_asset_id\": \"media_1\",\r\n"
                     "  \"producer\": \"plinova.analysis.stems\",\r\n"
                     "  \"version\": 1,\r\n"
                     "  \"required_files\": [\"vocals.wav\", \"rest \\\"x\\\".wav\"],\r\n"
                     "  \"files\": [{ \"name\": \"vocals.wav\", \"bytes\": 7 }, { \"name\": \"rest \\\"x\\\".wav\", \"bytes\": 7 }]\r\n"
                     "}\r\n");
    EXPECT_TRUE (readArtifactManifest (dir, "media_1", "plinova.analysis.stems", 1));
    // Producer version and asset id must match exactly, the id including its case. A manifest of
    // another version is no match even though its files are intact.
    EXPECT_FALSE (readArtifactManifest (dir, "media_1", "plinova.analysis.stems", 2));
    EXPECT_FALSE (readArtifactManifest (dir, "MEDIA_1", "plinova.analysis.stems", 1));

    // files is informational: a manifest without it still validates.
    dir.getChildFile ("plinova-analysis-artifact.json")
        .replaceWithText ("{\"schema\":\"plinova.analysis.artifact.v1\",\"media_asset_id\":\"media_1\","
                          "\"producer\":\"p\",\"version\":1,\"required_files\":[\"vocals.wav\"]}");
    EXPECT_TRUE (readArtifactManifest (dir, "media_1", "p", 1));

    const auto plain = temp.file ("plain.bin");
    plain.replaceWithText ("x");
    // The last argument says whether a manifest is required. A plain file has none, so it resolves
    // only without that demand; a directory passes with it when its manifest matches the asset,
    // producer and version asked for. An empty path resolves to nothing either way.
    EXPECT_TRUE (resolveAnalysisArtifactPath (plain.getFullPathName(), "m", "p", 1, false));
    EXPECT_FALSE (resolveAnalysisArtifactPath (plain.getFullPathName(), "m", "p", 1, true));
    EXPECT_TRUE (resolveAnalysisArtifactPath (dir.getFullPathName(), "media_1", "p", 1, true));
    EXPECT_FALSE (resolveAnalysisArtifactPath ({}, "m", "p", 1, false));
}

TEST_F (ArtifactStoreTest, TwoPublicationsGiveTwoValidGenerations)
{
    // Both publications use the same asset, producer and version. The second must get a directory
    // of its own and leave the first one valid, as a reader may still hold the first path.
    const auto first = publish (stage ({ "vocals.wav", "rest.wav" }));
    const auto second = publish (stage ({ "vocals.wav", "rest.wav" }));
    ASSERT_TRUE (first.ok) << first.error;
    ASSERT_TRUE (second.ok) << second.error;
    EXPECT_NE (first.path, second.path);
    for (const auto& r : { first, second })
    {
        const juce::File gen (r.path);
        EXPECT_EQ (gen.getParentDirectory(),
                   store.producerDirectory ("media_1a2b", "plinova.analysis.stems", 1).getChildFile ("generations"));
        EXPECT_TRUE (gen.getFileName().startsWith ("gen-"));
        EXPECT_TRUE (readArtifactManifest (gen, "media_1a2b", "plinova.analysis.stems", 1));
        // The published size covers the whole generation directory: the two files of 100 bytes and
        // the manifest beside them.
        EXPECT_EQ (r.publishedBytes, directorySizeBytes (gen));
        EXPECT_TRUE (resolveAnalysisArtifactPath (r.path, "media_1a2b", "plinova.analysis.stems", 1, true));
    }
    EXPECT_EQ (stagingCount(), 0);
}

TEST_F (ArtifactStoreTest, FailedPublicationsSayWhyAndLeaveNoStaging)
{
    // `present` is what gets staged and `required` is what the publication asks for; a case fails
    // where the two disagree or the request itself is invalid.
    struct Case
    {
        const char* name;
        juce::StringArray present, required;
        int bytes;
        juce::String error;
    };
    // The error names the first file at fault. In the missing-file case vocals.wav passes with its
    // 5 bytes and bass.wav is reported. The unsafe name is refused as a name, and not looked up in
    // the parent folder.
    for (const auto& c : std::vector<Case> {
             { "empty file", { "vocals.wav" }, { "vocals.wav" }, 0, "missing required artifact file: vocals.wav" },
             { "missing file", { "vocals.wav" }, { "vocals.wav", "bass.wav" }, 5, "missing required artifact file: bass.wav" },
             { "unsafe name", { "vocals.wav" }, { "../vocals.wav" }, 5, "unsafe artifact file name: ../vocals.wav" },
             { "no files", { "vocals.wav" }, {}, 5, "no required artifact files" } })
    {
        const auto staging = stage (c.present, c.bytes);
        const auto r = publish (staging, 0, c.required);
        EXPECT_FALSE (r.ok) << c.name;
        EXPECT_EQ (r.error, c.error) << c.name;
        EXPECT_FALSE (staging.exists()) << c.name;
    }

    const auto staging = stage ({ "vocals.wav" });
    // The required file is there with 100 bytes, so the callback, which asks to cancel at once, is
    // the only reason left to fail.
    auto r = store.publishGeneration ("media_1a2b", "plinova.analysis.stems", 1, staging, { "vocals.wav" }, 0,
                                      [] { return true; });
    EXPECT_EQ (r.error, "canceled before artifact publish");
    EXPECT_FALSE (staging.exists());

    // Directories not below the staging root are not the store's to delete.
    const auto outside = temp.file ("outside");
    outside.getChildFile ("vocals.wav").create();
    outside.getChildFile ("vocals.wav").replaceWithText ("abc");
    store.stagingRoot().createDirectory();
    // The staging root is tried as well as the foreign folder: a failed publication deletes its
    // staging directory, and deleting the root would take the work of other jobs with it.
    for (const auto& dir : { outside, store.stagingRoot() })
    {
        r = publish (dir, 0, { "vocals.wav" });
        EXPECT_EQ (r.error, "artifact staging directory is outside the managed store");
        EXPECT_TRUE (dir.isDirectory());
        EXPECT_FALSE (store.discardStaging (dir));
    }
    EXPECT_TRUE (outside.getChildFile ("vocals.wav").existsAsFile());
}

TEST_F (ArtifactStoreTest, EvictionDeletesOldestGenerationsUntilTheBudgetFits)
{
    // The two generations belong to different assets, so the budget is shown to hold for the store
    // as a whole and not per asset.
    const auto old1 = publish (stage ({ "vocals.wav", "rest.wav" }, 1000));
    const auto old2 = publish (stage ({ "vocals.wav", "rest.wav" }, 1000, "media_other"), 0,
                               { "vocals.wav", "rest.wav" }, "media_other");
    ASSERT_TRUE (old1.ok && old2.ok);

    // Budget 0: nothing is ever evicted.
    EXPECT_EQ (store.evictToBudget (0, {}).evictedCount, 0);
    // The budget is 1 GiB and the store holds some 4000 bytes of files, so it fits and the pass
    // only measures.
    const auto roomy = store.evictToBudget (1 << 30, {});
    EXPECT_EQ (roomy.bytesBefore, directorySizeBytes (store.root()));
    EXPECT_EQ (roomy.evictedCount, 0);

    // A budget below the new generation alone evicts every other one.
    const auto fresh = publish (stage ({ "vocals.wav", "rest.wav" }, 1000), 10);
    ASSERT_TRUE (fresh.ok) << fresh.error;
    EXPECT_EQ (fresh.evictedCount, 2);
    EXPECT_EQ (fresh.evictedBytes, old1.publishedBytes + old2.publishedBytes);
    EXPECT_FALSE (juce::File (old1.path).exists());
    EXPECT_FALSE (juce::File (old2.path).exists());
    EXPECT_TRUE (juce::File (fresh.path).isDirectory());
}

TEST_F (ArtifactStoreTest, EvictionNeverFollowsLinksOutOfTheStoreNorTouchesStaging)
{
    // A folder outside the store shaped like a generation, linked into it.
    const auto outside = temp.file ("elsewhere/generations/gen-x");
    outside.createDirectory();
    outside.getChildFile ("plinova-analysis-artifact.json").replaceWithText ("{}");
    // The outside file is large so that following the link would show: the store's own files come
    // to some 3000 bytes plus manifests, well below the 10000 checked further down.
    juce::MemoryBlock big (100000, true);
    outside.getChildFile ("data.bin").replaceWithData (big.getData(), big.getSize());
    // The root has to exist before a link can be made inside it, and nothing has been staged yet
    // to create it.
    store.root().createDirectory();
    std::filesystem::create_directory_symlink (temp.file ("elsewhere").getFullPathName().toStdString(),
                                               store.root().getChildFile ("linked").getFullPathName().toStdString());
    // A staging directory holding a manifest (written, not yet moved).
    const auto staging = stage ({ "vocals.wav" }, 1000);
    staging.getChildFile ("plinova-analysis-artifact.json").replaceWithText ("{}");

    const auto old = publish (stage ({ "vocals.wav", "rest.wav" }, 1000));
    ASSERT_TRUE (old.ok);
    EXPECT_LT (directorySizeBytes (store.root()), 10000) << "the link's target is not counted";

    // No generation fits into one byte, so all that may be evicted is. The count of 1 shows that
    // neither the linked folder nor the staging directory was taken for a generation.
    const auto stats = store.evictToBudget (1, {});
    EXPECT_EQ (stats.evictedCount, 1);
    EXPECT_FALSE (juce::File (old.path).exists());
    EXPECT_TRUE (outside.getChildFile ("data.bin").existsAsFile());
    EXPECT_TRUE (staging.getChildFile ("vocals.wav").existsAsFile());
}
} // namespace plinova

/*
 * Builds package archives in a temporary folder, extracts them and compares the reported result,
 * the Set file and the media files with what is expected. A package here holds Set data, usually a
 * small SQLite database with two carts, then the media files, a manifest that lists them and,
 * unless switched off, a checksum list. Extraction puts the media below a shared media root,
 * writes the Set to the target and points its carts at the new paths. Refusals are checked by the
 * return value and by what is left on disk.
 */
#include "common/HostileSchemas.h"
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteStatement.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/SetPackage.h"
#include "platform/PathKey.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
struct ExtractionFixture
{
    // Must stay first: the members below are initialised from it in declaration order.
    test::TempFolder temp;
    juce::File package = temp.file ("in/show.plinovapkg");
    juce::File target = temp.file ("out/show.plinova");
    juce::File mediaRoot = temp.file ("cache/by-key");

    // A Set whose two carts use the given original paths; `extraSql` runs on it last.
    juce::MemoryBlock makeSetData (const juce::String& extraSql = {})
    {
        const auto scratch = temp.file ("scratch.plinova");
        // A file left by an earlier call would make CREATE TABLE fail.
        scratch.deleteFile();
        {
            // The inner scope ends the connection before the file is read, and the checkpoint
            // moves the write-ahead log into the main file. Only that one file is loaded, so
            // content still in the log would be lost.
            SQLiteDatabase db;
            EXPECT_TRUE (db.open (scratch));
            // Snare has an empty media_asset_id, so relinking both carts has to work from
            // file_path.
            EXPECT_TRUE (db.exec ("CREATE TABLE carts (id INTEGER PRIMARY KEY, name TEXT, file_path TEXT, media_asset_id TEXT);"
                                  "INSERT INTO carts VALUES (1, 'Kick', 'C:\\Audio\\kick.wav', 'media_1');"
                                  "INSERT INTO carts VALUES (2, 'Snare', 'C:\\Audio\\snare.wav', '');"
                                  + extraSql + "PRAGMA wal_checkpoint(TRUNCATE);"))
                << db.lastErrorMessage();
        }
        juce::MemoryBlock data;
        scratch.loadFileAsData (data);
        return data;
    }

    // media: package path -> (original path, bytes)
    void writePackage (const juce::MemoryBlock& setData,
                       const std::vector<std::tuple<juce::String, juce::String, juce::String>>& media,
                       bool withChecksums = true)
    {
        PackageArchiveWriter writer;
        std::vector<packageIntegrity::ChecksumEntry> checksums;
        // The archive entry and the checksum entry share one block, so the checksums fit the
        // stored bytes and a refusal has to come from another check.
        const auto add = [&] (const juce::String& name, const juce::MemoryBlock& data)
        {
            auto block = std::make_shared<juce::MemoryBlock> (data);
            writer.addMemory (name, block);
            checksums.push_back ({ name, {}, block });
        };
        add ("set-data/set.plinova", setData);
        juce::Array<juce::var> items;
        for (const auto& [packagePath, originalPath, bytes] : media)
        {
            // The raw pointer is not leaked: DynamicObject is reference counted, and the juce::var
            // made below shares its ownership.
            auto* item = new juce::DynamicObject();
            item->setProperty ("package_path", packagePath);
            item->setProperty ("original_path", originalPath);
            // For a path with forward slashes alone no backslash is found, and JUCE then returns
            // the whole text.
            item->setProperty ("original_filename", originalPath.fromLastOccurrenceOf ("\\", false, false));
            items.add (juce::var (item));
            // A path with ".." is named in the manifest but gets no archive entry, so extraction
            // meets it in the manifest alone.
            if (! packagePath.contains (".."))
                add (packagePath, juce::MemoryBlock (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()));
        }
        auto* manifest = new juce::DynamicObject();
        manifest->setProperty ("items", items);
        const auto json = juce::JSON::toString (juce::var (manifest), true);
        add ("media/media-manifest.json", juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
        // Comes after the other entries so that the list covers them; it cannot hold a checksum of
        // itself.
        if (withChecksums)
            writer.addText (packageIntegrity::checksumManifestPath, packageIntegrity::buildChecksumManifest (checksums, {}));
        juce::String error;
        package.getParentDirectory().createDirectory();
        package.deleteFile();
        ASSERT_TRUE (writer.writeTo (package, nullptr, {}, error)) << error;
    }

    std::map<juce::String, juce::String> cartPaths (const juce::File& file)
    {
        std::map<juce::String, juce::String> paths;
        SQLiteDatabase db;
        EXPECT_TRUE (db.openForProbe (file));
        auto q = db.prepare ("SELECT name, file_path FROM carts;");
        while (q.step())
            paths[q.columnText (0)] = q.columnText (1);
        return paths;
    }

    // Counts files at any depth but not folders, so an empty folder left behind does not show up
    // here.
    int filesIn (const juce::File& folder) const
    {
        return folder.findChildFiles (juce::File::findFiles, true).size();
    }
};

// The part after media/assets/ is where the file is expected below the media root, for example
// 0000000a/kick.wav.
const std::vector<std::tuple<juce::String, juce::String, juce::String>> twoItems {
    { "media/assets/0000000a/kick.wav", "C:\\Audio\\kick.wav", "KICK" },
    { "media/assets/0000000b/snare.wav", "C:\\Audio\\snare.wav", "SNARE" },
};
} // namespace

TEST (SetPackageExtraction, ExtractsThenReusesTheCacheAndRelinksCarts)
{
    ExtractionFixture f;
    f.writePackage (f.makeSetData(), twoItems);

    for (const int run : { 1, 2 })
    {
        SCOPED_TRACE (run);
        // The second run needs its own target, since an existing file is never replaced. The media
        // root stays the same, which lets that run reuse both files instead of copying them.
        const auto target = run == 1 ? f.target : f.target.getSiblingFile ("second.plinova");
        SetPackage::ImportResult result;
        juce::String error;
        double progress = 0;
        ASSERT_TRUE (SetPackage::extractPayload (f.package, target, f.mediaRoot, nullptr, result, error, &progress, nullptr))
            << error;
        EXPECT_TRUE (result.mediaManifestRead);
        EXPECT_EQ (result.mediaItemCount, 2);
        EXPECT_EQ (result.copiedCount, run == 1 ? 2 : 0);
        EXPECT_EQ (result.reusedCount, run == 1 ? 0 : 2);
        EXPECT_EQ (result.relinkedCartCount, 2);
        // Reused files are reported for registration as well, so both runs expect two entries.
        ASSERT_EQ (result.pendingRegistrations.size(), 2u);
        EXPECT_EQ (result.pendingRegistrations[0].originalPath, "C:\\Audio\\kick.wav");
        EXPECT_EQ (result.pendingRegistrations[0].title, "kick");

        // A log file beside the target would mean that the Set file alone might lack the relinked
        // paths.
        EXPECT_FALSE (target.getSiblingFile (target.getFileName() + "-wal").exists());
        const auto kick = f.mediaRoot.getChildFile ("0000000a/kick.wav");
        EXPECT_EQ (kick.loadFileAsString(), "KICK");
        const auto paths = f.cartPaths (target);
        EXPECT_EQ (paths.at ("Kick"), kick.getFullPathName());
        // The map runs from the new path back to the original one.
        EXPECT_EQ (result.relinkedPaths.at (kick.getFullPathName()), "C:\\Audio\\kick.wav");
    }
    // Only the two Set files: no temporary sibling is left.
    EXPECT_EQ (f.target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

TEST (SetPackageExtraction, RefusedPackagesLeaveNothing)
{
    // Each package differs from a good one in the one thing its case adds. A fixture per case
    // keeps the files of one case out of the counts of the next.
    const struct
    {
        const char* name;
        juce::String sql;
        std::vector<std::tuple<juce::String, juce::String, juce::String>> items;
        juce::String error;
    } cases[] = {
        { "trigger", "CREATE TRIGGER t AFTER UPDATE ON carts BEGIN DELETE FROM carts; END;", twoItems,
          "Package Set data holds a trigger \"t\", which Plinova never creates; it was not imported." },
        { "view", "CREATE VIEW v AS SELECT * FROM carts;", twoItems,
          "Package Set data holds a view \"v\", which Plinova never creates; it was not imported." },
        // One original path in two spellings of one key: each item would be
        // extracted and hashed again.
        { "one media path twice", {},
          { { "media/assets/0000000a/kick.wav", "C:\\Audio\\kick.wav", "KICK" },
            { "media/assets/0000000c/kick.wav", "C:/Audio/kick.wav", "OTHER" } },
          "The package's media list names \"C:/Audio/kick.wav\" more than once; the package cannot be imported safely." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExtractionFixture f;
        f.writePackage (f.makeSetData (c.sql), c.items);
        SetPackage::ImportResult result;
        juce::String error;
        EXPECT_FALSE (SetPackage::extractPayload (f.package, f.target, f.mediaRoot, nullptr, result, error, nullptr, nullptr));
        // The whole text is compared: it has to name the trigger or view, or the repeated path in
        // its second spelling as the manifest gives it.
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (f.filesIn (f.target.getParentDirectory()), 0);
        EXPECT_EQ (f.filesIn (f.mediaRoot), 0);
    }

    ExtractionFixture f;
    // A block of 4096 zero bytes is no SQLite database. Its checksum fits, so the refusal has to
    // come from the check of the Set data itself.
    juce::MemoryBlock garbage (4096, true);
    f.writePackage (garbage, {});
    SetPackage::ImportResult result;
    juce::String error;
    EXPECT_FALSE (SetPackage::extractPayload (f.package, f.target, f.mediaRoot, nullptr, result, error, nullptr, nullptr));
    EXPECT_TRUE (error.contains ("structural integrity"));
    EXPECT_EQ (f.filesIn (f.target.getParentDirectory()), 0);
}

// Set data whose schema holds an expression SQLite would run inside the
// import's own statements (the relink of the carts' paths, every later save)
// is refused, naming it, before anything is extracted or written.
TEST (SetPackageExtraction, SetDataWithSchemaExpressionsIsRefusedNamingThem)
{
    for (const auto& shape : test::hostile::shapes())
    {
        SCOPED_TRACE (shape.name);
        ExtractionFixture f;
        const auto data = f.temp.file ("hostile.plinova");
        juce::String error;
        ASSERT_TRUE (test::hostile::writeSetFile (data, shape, error)) << error;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (data.loadFileAsData (bytes));
        // Checksums and both media items are in order, so an empty media root afterwards shows
        // that the Set data is checked before any media is copied.
        f.writePackage (bytes, twoItems);

        SetPackage::ImportResult result;
        // Uses the entry point that takes a local media map, here null, so the refusal is covered
        // for it too.
        EXPECT_FALSE (SetPackage::extractPayloadWithLocalMedia (f.package, f.target, f.mediaRoot, nullptr, result, error,
                                                                nullptr, nullptr));
        EXPECT_EQ (error, "Package Set data holds " + test::hostile::foundIn (shape, "carts")
                              + ", which Plinova never creates; it was not imported.");
        EXPECT_EQ (f.filesIn (f.target.getParentDirectory()), 0);
        EXPECT_EQ (f.filesIn (f.mediaRoot), 0);
    }
}

TEST (SetPackageExtraction, UnsafeMediaPathCountsInvalidAndStaysInsideTheCache)
{
    ExtractionFixture f;
    // One unusable item does not fail the import: it counts as invalid and the other is still
    // copied. The package also has no checksum list, and extraction accepts that.
    f.writePackage (f.makeSetData(), { { "media/assets/../../../evil.wav", "C:\\Audio\\kick.wav", "EVIL" },
                                       { "media/assets/0000000b/snare.wav", "C:\\Audio\\snare.wav", "SNARE" } },
                    false);
    SetPackage::ImportResult result;
    juce::String error;
    ASSERT_TRUE (SetPackage::extractPayload (f.package, f.target, f.mediaRoot, nullptr, result, error, nullptr, nullptr));
    EXPECT_EQ (result.invalidCount, 1);
    EXPECT_EQ (result.copiedCount, 1);
    EXPECT_FALSE (f.temp.file ("evil.wav").exists());
    // Nothing was extracted for Kick, so the cart keeps the path it came with.
    EXPECT_EQ (f.cartPaths (f.target).at ("Kick"), "C:\\Audio\\kick.wav");
}

TEST (SetPackageExtraction, NeverReplacesAFileAtTheTarget)
{
    ExtractionFixture f;
    f.writePackage (f.makeSetData(), {});
    f.target.getParentDirectory().createDirectory();
    f.target.replaceWithText ("someone else's Set");
    SetPackage::ImportResult result;
    juce::String error;
    EXPECT_FALSE (SetPackage::extractPayload (f.package, f.target, f.mediaRoot, nullptr, result, error, nullptr, nullptr));
    EXPECT_EQ (f.target.loadFileAsString(), "someone else's Set");
    // A count of one means that the failed attempt left no temporary file beside the existing Set.
    EXPECT_EQ (f.filesIn (f.target.getParentDirectory()), 1);
}

TEST (SetPackageExtraction, LocalMediaMapPointsCartsAtLibraryFiles)
{
    ExtractionFixture f;
    f.writePackage (f.makeSetData(), twoItems);
    // The library knows both original paths; only the kick's file holds the packaged bytes.
    const auto libraryFile = f.temp.file ("library/kick.wav");
    const auto otherSnare = f.temp.file ("library/snare.wav");
    libraryFile.getParentDirectory().createDirectory();
    libraryFile.replaceWithText ("KICK");
    otherSnare.replaceWithText ("ANOTHER MACHINE'S SNARE");
    // The map leads from the canonical key of an original path to a library file. A matching key
    // is not enough, as the bytes must match too: the kick's file holds the packaged "KICK" and is
    // reused, while the snare's text differs, so the packaged snare is copied into the cache.
    const SetPackage::LocalMediaMap map { { canonicalisePathKey ("C:\\Audio\\kick.wav"), libraryFile.getFullPathName() },
                                          { canonicalisePathKey ("C:\\Audio\\snare.wav"), otherSnare.getFullPathName() } };

    SetPackage::ImportResult result;
    juce::String error;
    ASSERT_TRUE (SetPackage::extractPayloadWithLocalMedia (f.package, f.target, f.mediaRoot, &map, result, error,
                                                           nullptr, nullptr));
    EXPECT_EQ (result.copiedCount, 1);
    EXPECT_EQ (result.reusedCount, 1);
    // The kick is a library file already and needs no registration; the extracted snare does.
    ASSERT_EQ (result.pendingRegistrations.size(), 1u);
    EXPECT_EQ (result.pendingRegistrations[0].originalPath, "C:\\Audio\\snare.wav");
    EXPECT_EQ (f.cartPaths (f.target).at ("Kick"), libraryFile.getFullPathName());
    EXPECT_EQ (result.relinkedPaths.at (libraryFile.getFullPathName()), "C:\\Audio\\kick.wav");
}

TEST (SetPackageExtraction, CanceledExtractionLeavesNoSetFile)
{
    ExtractionFixture f;
    f.writePackage (f.makeSetData(), twoItems);
    auto token = CancelToken::makeNew();
    // Canceled before the call, so extraction has to look at the token before the Set file reaches
    // the target.
    token.cancel();
    SetPackage::ImportResult result;
    juce::String error;
    EXPECT_FALSE (SetPackage::extractPayload (f.package, f.target, f.mediaRoot, nullptr, result, error, nullptr, &token));
    EXPECT_EQ (error, "Package import canceled");
    EXPECT_FALSE (f.target.exists());
}

/*
 * Checks the library's maintenance features against real files in temporary folders: the
 * missing-media report, storage clean-up, tombstone purge, removal prompt and re-analysis texts.
 * For the report, pads of a SetModel and assets of a MediaLibrary are collected into entries,
 * which are then written as CSV or JSON and compared with golden files. For clean-up, cart paths
 * read from Set files gather in a shared ReferencedMediaPaths, which has to be filled before the
 * scan judges each folder. The purge tests cover both the check of a tombstone's path and the
 * deletion itself, with symbolic links placed where they could lead it elsewhere. The remaining
 * tests pin the exact wording of prompts, status texts and log lines.
 */
#include <gtest/gtest.h>

#include "common/FolderSwap.h"
#include "common/LogCapture.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "import/maintenance/AssetRemovalPrompt.h"
#include "import/maintenance/MissingMediaReport.h"
#include "import/maintenance/ReanalysisReport.h"
#include "import/maintenance/StorageCleanup.h"
#include "import/maintenance/TombstonePurge.h"
#include "library/MediaLibrary.h"
#include "library/OpenSetMediaResolution.h"
#include "model/PlaybackRanking.h"
#include "model/SQLiteDatabase.h"
#include "model/SetModel.h"

#include <unistd.h>

namespace plinova
{
namespace
{
// The path starts from PLINOVA_SOURCE_DIR, so the golden files are found whatever working
// directory the tests run in.
juce::File golden (const juce::String& name)
{
    return juce::File (PLINOVA_SOURCE_DIR).getChildFile ("tests/import/golden").getChildFile (name);
}

// Decodes the raw bytes instead of loading the file as text, so "\r\n" line ends and a leading BOM
// would still show in a comparison. The result of the load is not checked: an unreadable file
// gives an empty string, and the comparison that uses it fails.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return juce::String::fromUTF8 ((const char*) block.getData(), (int) block.getSize());
}

// Two rows chosen for their awkward characters. The first has a comma and quotes in its cue name,
// so CSV must quote and JSON must escape it. The second has a line break in the cue name and
// commas in path and file name, and leaves its bank, slot and cart fields at their defaults.
std::vector<MissingMediaEntry> reportRows()
{
    MissingMediaEntry a;
    a.bankIndex = 0;
    a.bankName = "Bank A";
    a.stableBankId = "bank-a";
    a.slotIndex = 3;
    a.cartId = 7;
    a.cueName = "Intro, \"Live\"";
    a.originalPath = "/missing/intro.wav";
    a.fileName = "intro.wav";
    MissingMediaEntry b;
    b.cueName = "Line1\nLine2";
    b.originalPath = "/x/a,b.wav";
    b.fileName = "a,b.wav";
    return { a, b };
}

// Goes into the JSON form only; missingMediaReportCsv takes the rows alone.
const MissingMediaReportSource reportSource { "Morning Show", "set-123", "/sets/Morning Show.plinova" };

// Creates the parent folders first, so a test can name a deep path in one call. The content is all
// zero bytes, as only sizes and existence matter here. A failed ASSERT in this helper ends the
// helper, not the test that called it.
void writeBytes (const juce::File& file, int64_t bytes)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block ((size_t) bytes, true);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// A Set file as far as the clean-up reads it: a carts table with file paths.
void writeSetFile (const juce::File& file, const juce::StringArray& paths)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (file));
    ASSERT_TRUE (db.exec ("CREATE TABLE carts (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL DEFAULT '');"));
    for (const auto& path : paths)
        ASSERT_TRUE (db.exec ("INSERT INTO carts (file_path) VALUES ('" + path + "');"));
}
} // namespace

// --- missing media report ------------------------------------------------------

TEST (MissingMediaReport, CsvFieldsAreQuotedOnlyWhenTheyHoldCommaQuoteOrLineBreak)
{
    // Pairs of input and expected field. An inner quote is doubled and the whole field wrapped, so
    // say "hi" becomes "say ""hi""". A lone carriage return is enough to need quotes, while an
    // empty field stays bare.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "plain name", "plain name" },
        { "", "" },
        { "a,b", "\"a,b\"" },
        { "say \"hi\"", "\"say \"\"hi\"\"\"" },
        { "two\nlines", "\"two\nlines\"" },
        { "cr\rhere", "\"cr\rhere\"" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (csvEscapeField (in), out) << in;
}

TEST (MissingMediaReport, CsvAndJsonEqualTheGoldenFiles)
{
    EXPECT_EQ (missingMediaReportCsv (reportRows()), fileBytes (golden ("missing_media_report.csv")));

    // juce::Time counts months from 0, so 11 is December, and the final false makes the fields
    // UTC. toISO8601 writes local time with its offset, so the text differs between time zones;
    // the golden file therefore holds a marker that is replaced here with this machine's own
    // rendering.
    const juce::Time at (2026, 11, 12, 22, 30, 5, 123, false);
    const auto expected = fileBytes (golden ("missing_media_report.json")).replace ("@EXPORTED_AT@", at.toISO8601 (true));
    EXPECT_EQ (missingMediaReportJson (reportRows(), reportSource, at), expected);
}

TEST (MissingMediaReport, EmptyReportsAndFormatByExtension)
{
    test::TempFolder temp;
    // With no rows the header line is still written, ended by CRLF.
    EXPECT_EQ (missingMediaReportCsv ({}), "bank_name,cue_name,slot_index,filename,original_path,status\r\n");
    const auto json = juce::JSON::parse (missingMediaReportJson ({}, reportSource, juce::Time::getCurrentTime()));
    EXPECT_EQ ((int) json["missing_count"], 0);
    EXPECT_EQ (json["entries"].size(), 0);

    // Any extension but csv (in any case) gives JSON; no BOM, no temporary left behind.
    const auto csv = temp.file ("report.CSV");
    // The upper-case extension still selects CSV, and the message names the file without its
    // folder.
    EXPECT_EQ (writeMissingMediaReport (reportRows(), csv, reportSource), "Missing media report saved: report.CSV");
    EXPECT_TRUE (fileBytes (csv).startsWith ("bank_name,"));
    const auto txt = temp.file ("report.txt");
    // The target already exists here, so this also covers replacing an earlier report: the old
    // text must be gone from the start of the file.
    txt.replaceWithText ("old");
    EXPECT_EQ (writeMissingMediaReport (reportRows(), txt, reportSource), "Missing media report saved: report.txt");
    EXPECT_TRUE (fileBytes (txt).startsWith ("{\"report_type\": \"plinova.missing_media\""));
    // Exactly the two reports may be in the folder; a temporary file left by either write would
    // make it three.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    // The parent folder does not exist. The writer does not create it and answers with a failure
    // text instead.
    EXPECT_EQ (writeMissingMediaReport (reportRows(), temp.file ("no/such/folder/r.json"), reportSource),
               "Could not write missing media report.");
}

// A pad is listed when nothing it plays from is there: neither its own file
// nor the playable file of the library asset it is bound to. A library asset
// that only came from the same source path plays nothing for it.
TEST (MissingMediaReport, PadsAreMissingWhenNeitherTheirFileNorTheirAssetsFileIsThere)
{
    test::TempFolder temp;
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("lib")));
    const auto present = temp.file ("present.wav");
    present.replaceWithText ("x");
    const auto copy = temp.file ("copy.wav");
    copy.replaceWithText ("x");
    // The source of this asset is gone but its library copy exists, so only a pad bound to it by
    // id can still play.
    MediaAsset asset;
    asset.id = "media_00000000000a";
    asset.title = "moved";
    asset.original_source_path = "/gone/moved.wav";
    ASSERT_TRUE (test::insertLibraryAsset (library, asset, { test::libraryVariant ("original_copy", copy.getFullPathName()) }));
    // Neither the source nor the copy of this asset exists, so being bound to it does not help a
    // pad whose own file is gone too.
    MediaAsset lost;
    lost.id = "media_00000000000b";
    lost.title = "lost";
    lost.original_source_path = "/gone/lost.wav";
    ASSERT_TRUE (test::insertLibraryAsset (library, lost, { test::libraryVariant ("original_copy", "/gone/lost-copy.wav") }));

    SetModel model;
    model.reset();
    // An ASSERT inside the lambda leaves only the lambda, so a cart that could not be made shows
    // up again as a wrong list below.
    const auto addCart = [&] (int bankIndex, int slot, const juce::String& path, const juce::String& name,
                              const juce::String& assetId = {}) {
        auto* cart = model.getOrCreateCart (bankIndex, slot);
        ASSERT_NE (cart, nullptr);
        cart->filePath = path;
        cart->name = name;
        cart->mediaAssetId = assetId;
    };
    ASSERT_NE (model.findBank (1), nullptr);
    model.findBank (1)->name = "Second";
    // The pads are added out of order, bank 1 before bank 0 and slot 5 before slot 1, so that the
    // expected list proves the sorting and not the order of insertion.
    addCart (1, 2, "/gone/b.wav", "B2");
    addCart (0, 5, "/gone/a5.wav", "A5");
    addCart (0, 1, "/gone/sub/a1.wav", "A1");
    addCart (0, 0, present.getFullPathName(), "ok");
    addCart (0, 2, "/gone/moved.wav", "same source only");               // the library's copy is not its file
    addCart (0, 3, "/gone/stale.wav", "bound", asset.id);                // plays its asset's copy
    addCart (0, 4, present.getFullPathName(), "own file", lost.id);       // plays its own file
    addCart (0, 6, "/gone/lost.wav", "both gone", lost.id);
    // The asset id matches nothing in the library, but the pad's own file is there, so it is not
    // listed.
    addCart (0, 7, present.getFullPathName(), "unknown asset", "media_00000000000c");
    // A relative path does not count as a file that is there, so this pad is listed.
    addCart (0, 8, "relative.wav", "relative path");

    const auto entries = collectMissingMediaEntries (model, library);
    juce::StringArray names;
    for (const auto& entry : entries)
        names.add (entry.cueName);
    // Sorted by bank, then slot: slots 1, 2, 5, 6 and 8 of bank 0, then slot 2 of bank 1. Slots 0,
    // 3, 4 and 7 can play and are left out.
    EXPECT_EQ (names, juce::StringArray ({ "A1", "same source only", "A5", "both gone", "relative path", "B2" }));
    // An ASSERT, because the lines below index up to entry 5.
    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0].fileName, "a1.wav");
    EXPECT_EQ (entries[5].bankIndex, 1);
    EXPECT_EQ (entries[5].bankName, "Second");

    // The status bar's count follows the same rule.
    EXPECT_EQ (countMissingMedia (buildMissingMediaProbe (library, model.carts), playableFileExists), 6);
}

// A pad whose path is longer than any path here is missing with the reason;
// the report keeps its whole path.
TEST (MissingMediaReport, APathLongerThanAnyHereIsListedWithTheReason)
{
    test::TempFolder temp;
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("lib")));
    SetModel model;
    model.reset();
    // Each "./" names the folder it stands in, so the path would shorten to "/gone.wav"; it is the
    // length of the text as given that counts. That is 1 + 2 x 524288 + 8 = 1048585 bytes.
    const auto overlong = "/" + juce::String::repeatedString ("./", 1 << 19) + "gone.wav";
    auto* cart = model.getOrCreateCart (0, 0);
    ASSERT_NE (cart, nullptr);
    cart->filePath = overlong;
    cart->name = "Overlong";

    const auto entries = collectMissingMediaEntries (model, library);
    ASSERT_EQ (entries.size(), 1u);
    // The reason gives the length in UTF-8 bytes, the unit in which the system's limit is set, not
    // in characters.
    EXPECT_EQ (entries[0].reason, "Its path of " + juce::String ((int) overlong.getNumBytesAsUTF8())
                                      + " bytes is longer than the 4095 bytes a path may have on this system.");
    // No file name is worked out from such a path, so the CSV row below has an empty field just
    // before the path.
    EXPECT_TRUE (entries[0].fileName.isEmpty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte each.
    EXPECT_TRUE (entries[0].originalPath == overlong);
    EXPECT_TRUE (missingMediaReportCsv (entries).contains ("," + overlong + ",missing\r\n"));
    EXPECT_TRUE (missingMediaReportJson (entries, {}, juce::Time()).contains ("\"original_path\": \"" + overlong + "\""));
}

TEST (MissingMediaReport, FolderIndexMatchesNamesInLowerCaseAndEndsOnALinkCycle)
{
    test::TempFolder temp;
    writeBytes (temp.file ("root/Intro.WAV"), 1);
    writeBytes (temp.file ("root/sub/dup.wav"), 1);
    writeBytes (temp.file ("root/sub2/dup.wav"), 1);
    // The object is the link's target and the argument is the link to create: root/sub/loop points
    // back up to root.
    ASSERT_TRUE (temp.file ("root").createSymbolicLink (temp.file ("root/sub/loop"), true));

    // Without recursion only the file directly in root is counted, and it is found under its
    // lower-case name.
    const auto flat = FolderFileIndex::build (temp.file ("root"), false);
    EXPECT_EQ (flat.scannedFiles, 1);
    EXPECT_EQ (flat.byLowerName.count ("intro.wav"), 1u);

    // Files of the same name in different folders share one key. Exactly 2 also shows that the
    // link adds no further copy of dup.wav.
    const auto deep = FolderFileIndex::build (temp.file ("root"), true);
    EXPECT_EQ (deep.byLowerName.at ("dup.wav").size(), 2);
    // There are 3 real files; the loose bound leaves open how often the link may be followed but
    // fails on an endless walk.
    EXPECT_LT (deep.scannedFiles, 50) << "the link back to the root is not walked round and round";
}

// --- storage clean-up ---------------------------------------------------------------

class StorageCleanupTest : public ::testing::Test
{
protected:
    // Nothing creates this folder up front; it comes into being with the first file or subfolder a
    // test puts in it.
    juce::File media() const { return temp.file ("imported-media"); }
    // Judges the folders by what `referenced` holds at the moment of the call, so a test adds its
    // Set files or sets the flag first. The second argument is the by-key folder, which is left
    // out of the rows.
    std::vector<StorageCleanupFolderSummary> scan() const
    {
        return scanStorageCleanupFolders (media(), media().getChildFile ("by-key"), referenced);
    }
    // Returns a pointer into the caller's vector, so that vector must be kept in a variable while
    // the row is used. It is nullptr when no folder has this name.
    const StorageCleanupFolderSummary* row (const std::vector<StorageCleanupFolderSummary>& rows, const juce::String& name) const
    {
        for (const auto& r : rows)
            if (r.folder.getFileName() == name)
                return &r;
        return nullptr;
    }

    test::TempFolder temp;
    // Shared by the steps of a test: addSetFileCartPaths adds to it and scan() reads it.
    ReferencedMediaPaths referenced;
};

TEST_F (StorageCleanupTest, RowsAreSafeKeptOrEmptyLargestFirstAndByKeyIsNeverListed)
{
    media().getChildFile ("empty").createDirectory();
    // Files in subfolders count towards the top folder: 300 + 200 = 500 bytes in 2 files, which
    // puts this row first.
    writeBytes (media().getChildFile ("unused/a.wav"), 300);
    writeBytes (media().getChildFile ("unused/deep/b.wav"), 200);
    writeBytes (media().getChildFile ("used/c.wav"), 100);
    // At 1000 bytes this folder would head the list if it were not left out.
    writeBytes (media().getChildFile ("by-key/k.wav"), 1000);
    // The Set stores the path with backslashes, yet it must still match the file on disk;
    // otherwise a folder in use would be offered for removal.
    writeSetFile (temp.file ("deleted.plinova"), { media().getChildFile ("used/c.wav").getFullPathName().replace ("/", "\\") });
    ASSERT_TRUE (addSetFileCartPaths (temp.file ("deleted.plinova"), referenced));

    const auto rows = scan();
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].folder.getFileName(), "unused");
    EXPECT_EQ (rows[0].totalBytes, 500);
    EXPECT_EQ (rows[0].fileCount, 2);
    // State 0 means that nothing refers to the folder, 1 that something does, and 2, in the next
    // test, that it cannot be told.
    EXPECT_EQ (rows[0].state, 0);
    EXPECT_EQ (rows[0].reason, "No files reference these contents");
    EXPECT_EQ (row (rows, "used")->state, 1);
    EXPECT_EQ (row (rows, "used")->reason, "At least one file is referenced by an active Set or the Library");
    EXPECT_EQ (row (rows, "empty")->reason, "Empty folder");
    EXPECT_EQ (row (rows, "empty")->fileCount, 0);
    // With no file to take a time from, the newest time is the epoch, written as ISO 8601 like the
    // others.
    EXPECT_EQ (row (rows, "empty")->newestModified, juce::Time (0).toISO8601 (true));
}

TEST_F (StorageCleanupTest, AnUnreadableSetAddsNoPathsAndAnUnreadableSetsListSkipsEverything)
{
    writeBytes (media().getChildFile ("unused/a.wav"), 10);
    media().getChildFile ("empty").createDirectory();
    const auto broken = temp.file ("broken.plinova");
    broken.replaceWithText ("not a database");
    // Noted before the attempt, since a failed read must not touch the file either.
    const auto before = broken.getLastModificationTime();

    EXPECT_FALSE (addSetFileCartPaths (broken, referenced));
    // A Set whose file cannot be found is answered with false as well, like one that is not a
    // database.
    EXPECT_FALSE (addSetFileCartPaths (temp.file ("unplugged/drive.plinova"), referenced));
    EXPECT_EQ (broken.getLastModificationTime(), before);
    EXPECT_TRUE (referenced.paths.empty());
    // One unreadable Set does not hold back the clean-up: both the unused and the empty folder
    // keep state 0.
    for (const auto& r : scan())
        EXPECT_EQ (r.state, 0) << r.folder.getFileName();

    // When the Sets list itself cannot be read, it is unknown which Sets exist, so no folder can
    // be called unused. Every row turns to state 2, even the empty folder.
    referenced.setsListUnreadable = true;
    for (const auto& r : scan())
    {
        EXPECT_EQ (r.state, 2) << r.folder.getFileName();
        EXPECT_TRUE (r.reason.startsWith ("The Sets list could not be read")) << r.reason;
    }
}

TEST_F (StorageCleanupTest, ASetFileIsReadWithoutBeingChanged)
{
    const auto set = temp.file ("show.plinova");
    // The second cart has no file; its empty path is not collected, so one path is expected below.
    writeSetFile (set, { "/a/one.wav", "" });
    const auto size = set.getSize();
    const auto time = set.getLastModificationTime();
    // Reading a SQLite database can create or change its -wal file, so that is watched as well.
    // getSize gives 0 for a file that does not exist, so the comparison holds with or without one
    // beforehand.
    const auto wal = set.getSiblingFile ("show.plinova-wal");
    const auto walSize = wal.getSize();
    ASSERT_TRUE (addSetFileCartPaths (set, referenced));
    EXPECT_EQ (referenced.paths.size(), 1u);
    EXPECT_EQ (set.getSize(), size);
    EXPECT_EQ (set.getLastModificationTime(), time);
    EXPECT_EQ (wal.getSize(), walSize);
}

TEST_F (StorageCleanupTest, CleanUpOfOneAndAHalfMiBReportsItAndKeepsLinkTargets)
{
    // 1572864 bytes are 1.5 x 1048576, so the texts must show 1.5 MB.
    writeBytes (media().getChildFile ("old/a.wav"), 1572864);
    writeBytes (temp.file ("outside/keep.wav"), 5);
    // A link inside the folder to be removed. Following it would delete keep.wav and add its 5
    // bytes to the total.
    ASSERT_TRUE (temp.file ("outside").createSymbolicLink (media().getChildFile ("old/link"), true));

    EXPECT_TRUE (storageCleanupConfirmMessage (1, 1572864).contains ("Permanently remove 1 folder from disk?\n\nThis frees about 1.5 MB."));
    EXPECT_TRUE (storageCleanupConfirmMessage (2, 0).startsWith ("Permanently remove 2 folders"));

    const auto outcome = runStorageCleanupFolders ({ media().getChildFile ("old") });
    EXPECT_EQ (storageCleanupStatusText (outcome), "Cleanup: 1/1 folder removed, 1.5 MB freed");
    // Exactly 1572864: the 5 bytes behind the link are not counted as reclaimed.
    EXPECT_EQ (storageCleanupLogLine (outcome), "storage_cleanup.completed folders_removed=1 bytes_reclaimed=1572864 folders_skipped=0");
    EXPECT_FALSE (media().getChildFile ("old").exists());
    EXPECT_TRUE (temp.file ("outside/keep.wav").existsAsFile());
}

TEST_F (StorageCleanupTest, AFolderThatCannotBeDeletedCountsAsSkipped)
{
    writeBytes (media().getChildFile ("ok/a.wav"), 10);
    writeBytes (media().getChildFile ("locked/inner/b.wav"), 10);
    // Removing a file needs write permission on the folder that holds it, so b.wav cannot go, and
    // neither can the folders above it.
    media().getChildFile ("locked/inner").setReadOnly (true);
    const auto outcome = runStorageCleanupFolders ({ media().getChildFile ("ok"), media().getChildFile ("locked") });
    // Restored before the skip and the checks below, because the temporary folder could not be
    // deleted otherwise.
    media().getChildFile ("locked/inner").setReadOnly (false);
    // Permissions do not bind root, so the removal above would have succeeded and the counts below
    // would not apply.
    if (getuid() == 0)
        GTEST_SKIP() << "root deletes read-only folders";
    // The 10 bytes freed round to 0.0 MB. The plural follows the 2 folders asked for, not the 1
    // removed.
    EXPECT_EQ (storageCleanupStatusText (outcome), "Cleanup: 1/2 folders removed, 0.0 MB freed");
    EXPECT_TRUE (storageCleanupLogLine (outcome).endsWith ("folders_skipped=1"));
}

TEST_F (StorageCleanupTest, ALinkCycleUnderImportedMediaEndsTheScan)
{
    writeBytes (media().getChildFile ("loopy/a.wav"), 10);
    // loopy/up leads back to imported-media, which holds loopy itself.
    ASSERT_TRUE (media().createSymbolicLink (media().getChildFile ("loopy/up"), true));
    const auto rows = scan();
    ASSERT_FALSE (rows.empty());
    EXPECT_LT (row (rows, "loopy")->fileCount, 50);
}

// --- tombstones ------------------------------------------------------------------------

// The program's own folders (a media root and its profile) and an asset's id.
class TombstonePurge : public ::testing::Test
{
protected:
    // Declared first because the members below are initialised from it, and members are
    // initialised in the order they are declared.
    test::TempFolder temp;
    const juce::File root = temp.file ("media");
    const juce::File profile = temp.file ("profile");
    // The folders a deletion may happen in; both the check and the deletion are given this list.
    const juce::Array<juce::File> own { root, profile };
    const juce::String id = "media_00000000000a";
};

TEST_F (TombstonePurge, OnlyAnAssetFolderInsideTheProgramsOwnFoldersIsPurgeable)
{
    const auto inside = root.getChildFile ("2025/01/" + id).getFullPathName();
    // A folder of the user's that a restored media.db names, and a link from
    // the media root to it.
    const auto outside = temp.file ("home/Documents/" + id);
    // Really exists on disk, so the refusals below rest on where it lies and not on its being
    // absent.
    outside.createDirectory();
    root.getChildFile ("2025/02").createDirectory();
    outside.getParentDirectory().createSymbolicLink (root.getChildFile ("2025/02/docs"), true);
    struct Case
    {
        juce::String assetId, dir;
        bool purgeable;
    };
    // The check goes by the path and the links on it: the accepted folders are never created here.
    // The folder's name may differ from the id, as media_other shows, but the id asset_1 is
    // refused even with a matching folder inside the media root. A path that climbs out with ".."
    // or passes through a link is refused though it begins with the root.
    const std::vector<Case> cases {
        { id, inside, true },
        // Copied before the uploads folder moved, inside the program's folder.
        { id, profile.getChildFile ("uploads/media/2024/11/" + id).getFullPathName(), true },
        { id, root.getChildFile ("2025/01/media_other").getFullPathName(), true },
        // Anywhere else on the disk: never.
        { id, outside.getFullPathName(), false },
        { id, temp.file ("old-uploads/2024/11/" + id).getFullPathName(), false },
        { id, root.getFullPathName() + "/../home/Documents/" + id, false },
        { id, root.getChildFile ("2025/02/docs/" + id).getFullPathName(), false },
        { id, "~/" + id, false },
        // Longer than any path here: no folder at all.
        { id, root.getFullPathName() + juce::String::repeatedString ("/.", 1 << 19) + "/2025/01/" + id, false },
        { "", inside, false },
        { "asset_1", root.getChildFile ("2025/01/asset_1").getFullPathName(), false },
        { id, temp.file ("Documents").getFullPathName(), false },
        { id, "", false },
        { id, "relative/" + id, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isPurgeableTombstone ({ c.assetId, c.dir }, own), c.purgeable) << c.assetId << " " << c.dir;
    // With no folders of its own given, the program may purge nothing.
    EXPECT_FALSE (isPurgeableTombstone ({ id, inside }, {}));

    EXPECT_EQ (unpurgeableTombstoneLogLine ({ "x", "/d" }), "[cascade-remove] dropped un-purgeable tombstone assetId=\"x\" dir=\"/d\"");
}

// The purge reaches the asset's folder from the program's folder it lies
// in, one real folder at a time, and deletes it through the folder that
// holds it: a folder on the way that is a link, or is swapped for one once
// it has been checked, never leads the deletion to another place.
TEST_F (TombstonePurge, AFolderIsDeletedOnlyThroughTheFoldersItWasCheckedIn)
{
    // keep.wav is the witness of the whole test: links lead here in several ways, and it must
    // still exist at the end.
    const auto elsewhere = temp.file ("home/Documents");
    writeBytes (elsewhere.getChildFile (id + "/keep.wav"), 3);
    // The path of the asset's folder in a given month; each step below uses a month of its own, so
    // the steps do not disturb one another.
    const auto asset = [this] (const char* month) { return root.getChildFile (juce::String ("2025/") + month + "/" + id); };

    // Deleted, and already gone, by hand or with the folder above it.
    writeBytes (asset ("01").getChildFile ("a.wav"), 3);
    writeBytes (profile.getChildFile ("uploads/media/2024/11/" + id + "/b.wav"), 3);
    EXPECT_TRUE (deleteTombstonedFolder (asset ("01"), own));
    EXPECT_FALSE (asset ("01").exists());
    EXPECT_TRUE (deleteTombstonedFolder (profile.getChildFile ("uploads/media/2024/11/" + id), own));
    EXPECT_FALSE (profile.getChildFile ("uploads/media/2024/11/" + id).exists());
    // A folder that is already gone counts as done, so a purge can be repeated. Month 09 goes
    // further, as there even the month folder was never made.
    EXPECT_TRUE (deleteTombstonedFolder (asset ("01"), own));
    EXPECT_TRUE (deleteTombstonedFolder (asset ("09"), own));

    // A link by the asset's name goes as a link.
    ASSERT_TRUE (root.getChildFile ("2025/02").createDirectory().wasOk());
    // The link stands where the asset's own folder would be and points to the folder with
    // keep.wav; only the link may go.
    ASSERT_TRUE (elsewhere.getChildFile (id).createSymbolicLink (asset ("02"), true));
    EXPECT_TRUE (deleteTombstonedFolder (asset ("02"), own));
    EXPECT_FALSE (asset ("02").isSymbolicLink());

    // A link on the way, or outside the program's folders: left, and said.
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("2025/03"), true));
    // Capturing starts only here, so lines logged by the earlier deletions do not enter the
    // comparison.
    test::LogCapture log;
    EXPECT_FALSE (deleteTombstonedFolder (asset ("03"), own));
    EXPECT_FALSE (deleteTombstonedFolder (elsewhere.getChildFile (id), own));
    juce::StringArray leftAsTheyAre;
    // The message names the folder on the way that is a link, not the asset's folder below it.
    leftAsTheyAre.add ("[cascade-remove] tombstoned folder left as it is: " + root.getChildFile ("2025/03").getFullPathName()
                       + " is a symbolic link");
    leftAsTheyAre.add ("[cascade-remove] tombstoned folder left as it is: " + elsewhere.getChildFile (id).getFullPathName()
                       + " is not inside the program's folders");
    // Compares the whole list, so one line per refusal is expected, in the order of the calls.
    EXPECT_EQ (log.linesStartingWith ("[cascade-remove]"), leftAsTheyAre);

    // The month folder swapped for a link once it was checked: the asset's
    // folder in the checked folder goes, the other place keeps its own.
    writeBytes (asset ("04").getChildFile ("a.wav"), 3);
    {
        // While this object lives, the month folder is moved away once it has been opened and a
        // link to `elsewhere` takes its place.
        const test::SwapFolderOnceOpened swap (root.getChildFile ("2025/04"), elsewhere);
        EXPECT_TRUE (deleteTombstonedFolder (asset ("04"), own));
        // Without this the test could pass with no swap having happened; an empty File means that
        // nothing was moved.
        ASSERT_NE (swap.moved(), juce::File());
        EXPECT_FALSE (swap.moved().getChildFile (id).exists());
    }
    // Checked last, so it covers the links of months 02 and 03, the direct call on the outside
    // folder and the swap.
    EXPECT_TRUE (elsewhere.getChildFile (id + "/keep.wav").existsAsFile());
}

// --- removal prompt -----------------------------------------------------------------------

TEST (AssetRemovalPrompt, TitleAndLinesFollowWhatTheRemovalClears)
{
    // The bytes are wrapped in CharPointer_UTF8 because juce::String takes a plain char literal as
    // ASCII.
    const juce::String closing = juce::CharPointer_UTF8 ("The original file on your disk is not touched \xe2\x80\x94 only the copy Plinova owns is removed. This cannot be undone.");
    const juce::String bullet = juce::CharPointer_UTF8 ("  \xe2\x80\xa2 ");

    // In order: number of files, title, pads in this Set, whether this Set can be written, number
    // of other Sets with pads, and whether the asset is in the DJ Playlist.
    AssetRemovalScope all { 1, "Jingle", 2, true, 2, true };
    auto prompt = makeAssetRemovalPrompt (all);
    EXPECT_EQ (prompt.title, "Remove \"Jingle\" from the library?");
    EXPECT_EQ (prompt.message, "This also clears:\n" + bullet + "2 cue pads in this Set\n" + bullet
                                   + "cue pads in 2 other Sets (cleared automatically the next time each Set is opened)\n" + bullet
                                   + "its DJ Playlist entry (a track playing there keeps playing to the end)\n\n" + closing);

    // A Set that cannot be written keeps its pad for now, so the line says when it will be
    // cleared. Counts of 1 take the singular.
    prompt = makeAssetRemovalPrompt ({ 1, "Jingle", 1, false, 1, false });
    EXPECT_TRUE (prompt.message.contains ("1 cue pad in this Set (cleared when it is next opened writable)\n"));
    EXPECT_TRUE (prompt.message.contains ("cue pads in 1 other Set (cleared"));

    // With nothing else to clear there is no list and no heading, only the closing text. A single
    // file without a title is called "this file".
    prompt = makeAssetRemovalPrompt ({ 1, "", 0, true, 0, false });
    EXPECT_EQ (prompt.title, "Remove this file from the library?");
    EXPECT_EQ (prompt.message, closing);
    EXPECT_EQ (makeAssetRemovalPrompt ({ 3, "", 0, true, 0, false }).title, "Remove 3 files from the library?");
    EXPECT_EQ (assetRemovalStatusText (1), "1 file removed from the library.");
    EXPECT_EQ (assetRemovalStatusText (0), "0 files removed from the library.");
}

// --- re-analysis texts -----------------------------------------------------------------------

TEST (ReanalysisReport, SummaryTexts)
{
    using C = MediaReanalysisCoordinator::Counters;
    // The arguments follow the order total, analyzed, missing, deferred, failed, cancelled.
    const auto make = [] (int total, int analyzed, int missing, int deferred, int failed, bool cancelled) {
        C c;
        c.total = total, c.analyzed = analyzed, c.skippedMissing = missing, c.deferred = deferred, c.failed = failed;
        c.cancelled = cancelled;
        return c;
    };
    // The short text appears when every file was refreshed.
    EXPECT_EQ (describeReanalyzeResult (make (3, 3, 0, 0, 0, false)), "Media analysis refreshed.");
    // Missing and deferred files are added up as skipped, 1 + 1 = 2, so the numbers cover all 14
    // files. In the next case the part about failures is left out because there are none.
    EXPECT_EQ (describeReanalyzeResult (make (14, 10, 1, 1, 2, false)), "Media analysis complete. 10 refreshed, 2 skipped, 2 failed.");
    EXPECT_EQ (describeReanalyzeResult (make (4, 0, 4, 0, 0, false)), "Media analysis complete. 0 refreshed, 4 skipped.");
    // A cancelled run gets its own text, with the refreshed files set against the total of 9.
    EXPECT_EQ (describeReanalyzeResult (make (9, 4, 0, 0, 0, true)), "Re-analysis cancelled. Refreshed 4 of 9 files.");
}

TEST (ReanalysisReport, LogLinesCarryTheCountersTimesAndPercentiles)
{
    MediaReanalysisCoordinator::Counters c;
    c.total = 3, c.analyzed = 3;
    MediaReanalysisCoordinator::Stats s;
    s.workers = 2;
    // Times are held in microseconds and shown in milliseconds with one decimal, so 12345 becomes
    // 12.3ms.
    s.runMicros = 12345;
    s.decodeMicros = 4000;
    s.decodes = 3;
    // One and a half times 1048576 bytes, shown as 1.5 MB.
    s.peakDoneBytes = 3 * 1048576 / 2;
    s.phases.decodePass = 3000;
    s.phases.pack = 1000;
    // Deliberately unsorted, as percentiles need the order 1000, 2000, 3000. These times serve
    // p50, p95 and max; the sum and the mean come from the phases.
    s.perFileMicros = { 3000, 1000, 2000 };
    const auto perf = reanalyzePerfLine (c, s);
    EXPECT_TRUE (perf.startsWith ("[reanalyze-perf] total=3 analyzed=3 skippedMissing=0 deferred=0 failed=0 | total=12.3ms pumps=0"));
    EXPECT_TRUE (perf.contains (" peakDoneMB=1.5 "));
    EXPECT_TRUE (perf.contains (" decode=4.0ms/3 "));
    // 4.0 ms of decoding spread over 2 workers gives 2.0 ms for each.
    EXPECT_TRUE (perf.endsWith ("| decodePerWorker=2.0ms workerIdle=0.0ms workerIdlePerWorker=0.0ms"));

    const auto phases = reanalyzePhasesLine (s);
    // The phases add up to 3.0 + 1.0 = 4.0 ms, which is 1.3 ms for each of 3 files, and their
    // shares are 75% and 25%. The p95 is 2.0 and not 3.0 ms, which is what 0.95 x 2 = 1.9 rounded
    // down to index 1 gives.
    EXPECT_TRUE (phases.startsWith ("[reanalyze-phases] files=3 sum=4.0ms mean=1.3ms p50=2.0ms p95=2.0ms max=3.0ms | readerOpens=0 fullFileReads=0 | decodePass=3.0ms/75.0% mpegScan=0.0ms/0.0% pack=1.0ms/25.0%"))
        << phases;
    // With no files and no time spent, the mean and percentiles must come out as zero and not fail
    // on a division or an empty list.
    EXPECT_TRUE (reanalyzePhasesLine ({}).startsWith ("[reanalyze-phases] files=0 sum=0.0ms mean=0.0ms p50=0.0ms p95=0.0ms max=0.0ms"));
}
} // namespace plinova

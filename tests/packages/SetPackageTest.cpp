/*
 * Exports small Set files into package archives and checks what comes out: entry and key order,
 * the packaged SQLite data, media counts, names, failures and cancels. The exporting tests write a
 * Set through SetFileFixture, export it mostly through runExport, and read the archive back with
 * the entry helpers, extractSetData or command-line tools. Fixture and export share one Set file,
 * so the braces around a fixture decide whether its store is still open while the export runs. The
 * plain tests at the end call the naming, timing-line and cancellation helpers directly, without a
 * package.
 */
#include "common/TestSupport.h"
#include "engine/BusRouting.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "packages/PackagePerfLog.h"
#include "packages/PackageTestSupport.h"
#include "PackageFixtures.h"
#include "packages/RoutingCompatReport.h"
#include "packages/SetPackage.h"
#include "ui/SaveSetAsDialog.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// A Set file on disk with a few carts; the store stays open (WAL) while the
// object lives, as the program holds the open Set.
struct SetFileFixture
{
    // A fatal ASSERT cannot be used in a constructor, so a failed open is recorded here and the
    // test runs on.
    explicit SetFileFixture (const juce::File& file, const juce::String& name = "Evening Show")
    {
        // Reset comes first so that it cannot undo the name set next.
        model.reset();
        model.setDisplayName (name);
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
    }

    // Changes the model only; the file sees the cart at the next save(). The path need not exist,
    // and several tests rely on that.
    Cart& cart (int bank, int slot, const juce::String& name, const juce::String& path)
    {
        auto* c = model.getOrCreateCart (bank, slot);
        c->name = name;
        c->filePath = path;
        return *c;
    }

    // A failed ASSERT leaves this function only, not the calling test, which goes on after the
    // failure is recorded.
    void save() { ASSERT_TRUE (store.save (model)); }

    // Declared before the store, so the store is destroyed first when the fixture goes out of
    // scope.
    SetModel model;
    SQLiteSetStore store;
};

using test::entryJson;
using test::entryNames;
using test::entryText;
using test::keysOf;

// Extracts the packaged Set data to a file of its own.
juce::File extractSetData (const juce::File& package, const juce::File& folder)
{
    PackageArchiveReader reader;
    juce::String reason;
    // Both failures give back an empty File and drop the reason; the caller notices through the
    // size or the database open that follows.
    if (reader.open (package, reason) != PackageArchiveReader::OpenResult::ok)
        return {};
    const auto index = reader.indexOf ("set-data/set.plinova");
    if (index < 0 || ! reader.extractEntry (index, folder, "set.plinova", {}, reason))
        return {};
    return folder.getChildFile ("set.plinova");
}

// What one export left behind. Stages and phases are kept in the order they were reported, the
// phases without their time and detail text.
struct ExportRun
{
    bool ok = false;
    juce::String error;
    SetPackage::ExportResult result;
    juce::StringArray stages;
    juce::StringArray phases;
};

// Runs an export with a fixed id and fingerprint, so tests vary only files, paths, options and
// cancel token. The callbacks hold the local run by reference and so must not be called once the
// export has returned.
ExportRun runExport (const juce::File& setFile, const juce::File& destination, const juce::StringArray& paths,
                     SetPackage::ExportOptions options, const CancelToken* cancel = nullptr)
{
    ExportRun run;
    double progress = 0.0;
    run.ok = SetPackage::exportSetSnapshot (
        setFile, destination, "stable-1", "fp2:abc", "", paths, options, run.result, run.error,
        [&run] (const juce::String& s) { run.stages.add (s); }, &progress, cancel,
        [&run] (const juce::String& phase, double, const juce::String&) { run.phases.add (phase); });
    return run;
}

// Looks at files directly in the folder, hidden ones included, so a leftover temporary file shows
// up. Sorting makes the list comparable whatever order the file system gives; a folder that does
// not exist gives an empty list.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// The same seed gives the same bytes on each run; tests that need files of different content pass
// different seeds. The parent folder is made first because the write needs it.
void writeBytesFile (const juce::File& file, int size, int seed)
{
    juce::MemoryBlock block ((size_t) size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    file.getParentDirectory().createDirectory();
    file.replaceWithData (block.getData(), block.getSize());
}

// Each test gets a new object and so its own folder. The temp member must stay first, since the
// other two are built from it. The out folder is only a path here: a test that puts something in
// it before exporting creates it itself.
class SetPackageWriter : public ::testing::Test
{
protected:
    test::TempFolder temp;
    juce::File setFile = temp.file ("sets/Evening.plinova");
    juce::File out = temp.file ("out");
};
} // namespace

// The edited Set is saved while its store stays open: the last save lives in
// the write-ahead log, and the package must still carry it.
TEST_F (SetPackageWriter, MetadataOnlyPackageHoldsTheLastSaveCleanedAndInOrder)
{
    SetFileFixture set (setFile);
    set.cart (0, 0, "Intro", "/media/intro.wav");
    set.save();
    // Both rows are stored so that the count of 0 further down proves the export removed them;
    // without them in the source that check would pass by itself.
    set.store.setMeta ("session.layout", "{\"panels\":2}");
    set.store.setMeta ("processing_preset", "broadcast");
    set.cart (0, 1, "Saved last", "/media/last.wav");
    set.save();
    // If the log had already been folded into the main file, a plain copy of that file would also
    // hold the last save and the test would prove nothing.
    ASSERT_GT (setFile.getSiblingFile ("Evening.plinova-wal").getSize(), 0) << "the fixture must keep a WAL";
    // Bytes of the main file alone. Folding the log into it during the export would change them
    // and fail the comparison at the end.
    juce::MemoryBlock before;
    setFile.loadFileAsData (before);

    const auto destination = out.getChildFile ("Evening.plinovapkg");
    // Default options leave media out, so the two paths may name files that do not exist.
    const auto run = runExport (setFile, destination, { "/media/intro.wav", "/media/last.wav" }, {});
    ASSERT_TRUE (run.ok) << run.error;
    EXPECT_FALSE (run.result.mediaIncluded);

    EXPECT_EQ (entryNames (destination),
               (juce::StringArray { "set-data/set.plinova", "plinova-set.json", "manifest.json", "checksums/files.sha256" }));
    EXPECT_EQ (filesIn (out), juce::StringArray { "Evening.plinovapkg" }) << "no scrubbed copy or temp package left";

    const auto descriptor = entryJson (destination, "plinova-set.json");
    EXPECT_EQ (keysOf (descriptor),
               (juce::StringArray { "package_format_version", "package_type", "exported_at", "app_version",
                                    "stable_set_id", "source_package_id", "display_name", "content_fingerprint",
                                    "schema_version", "export_mode", "notes" }));
    EXPECT_EQ (descriptor["display_name"].toString(), "Evening Show");
    EXPECT_EQ (descriptor["export_mode"].toString(), "metadata_only");
    EXPECT_GT ((int) descriptor["schema_version"], 0);

    const auto manifest = entryJson (destination, "manifest.json");
    EXPECT_EQ (keysOf (manifest),
               (juce::StringArray { "package_id", "package_type", "package_format_version", "source_stable_set_id",
                                    "content_fingerprint", "exported_at", "export_mode", "media_included",
                                    "media_count", "missing_media_count", "files" }));
    // Descriptor and manifest must carry one and the same timestamp, not two taken a moment apart.
    EXPECT_EQ (manifest["exported_at"], descriptor["exported_at"]);
    // The single entry is the Set data, as the size check below confirms; the JSON descriptors and
    // the checksum list are not listed in the manifest.
    ASSERT_EQ (manifest["files"].size(), 1);
    EXPECT_EQ (keysOf (manifest["files"][0]), (juce::StringArray { "path", "size" }));

    const auto data = extractSetData (destination, temp.file ("x"));
    EXPECT_EQ ((juce::int64) manifest["files"][0]["size"], data.getSize());
    {
        // The extracted file has no log beside it, so whatever is found here was inside the
        // packaged database itself.
        SQLiteDatabase db;
        ASSERT_TRUE (db.openVerified (data, true, SetFileSchema::own())) << "a single database that opens on its own";
        auto meta = db.prepare ("SELECT COUNT(*) FROM meta WHERE key IN ('session.layout', 'processing_preset');");
        ASSERT_TRUE (meta.step());
        EXPECT_EQ (meta.columnInt (0), 0);
        auto last = db.prepare ("SELECT COUNT(*) FROM carts WHERE name = 'Saved last';");
        ASSERT_TRUE (last.step());
        EXPECT_EQ (last.columnInt (0), 1) << "the save still in the WAL is packaged";
    }

    juce::MemoryBlock after;
    setFile.loadFileAsData (after);
    EXPECT_EQ (before, after) << "the source Set file is only read";
    // The row is gone from the package but still in the source, so the cleaning was done on a
    // copy.
    EXPECT_EQ (set.store.getMeta ("session.layout", {}), "{\"panels\":2}");
}

// The outside tools read the package the way the checks do.
TEST_F (SetPackageWriter, PortablePackagePassesZipShaAndSqliteTools)
{
    const auto audio = temp.file ("media/kick.wav");
    writeBytesFile (audio, 70000, 1);
    const auto other = temp.file ("media/pad.wav");
    writeBytesFile (other, 5000, 2);
    SetFileFixture set (setFile);
    // Twelve paths in all: ten times kick.wav, once pad.wav, once a file never written. That makes
    // three distinct media, two copied and one missing, hence media_count 3 below.
    juce::StringArray paths;
    for (int slot = 0; slot < 10; ++slot)
        paths.add (set.cart (0, slot, "Kick " + juce::String (slot), audio.getFullPathName()).filePath);
    paths.add (set.cart (1, 0, "Pad", other.getFullPathName()).filePath);
    paths.add (set.cart (1, 1, "Gone", temp.file ("media/gone.wav").getFullPathName()).filePath);
    set.save();

    const auto destination = out.getChildFile ("Portable.plinovapkg");
    SetPackage::ExportOptions options;
    options.includeMedia = true;
    const auto run = runExport (setFile, destination, paths, options);
    ASSERT_TRUE (run.ok) << run.error;
    EXPECT_EQ (run.result.copiedMediaCount, 2) << "ten carts on one file give one item";
    EXPECT_EQ (run.result.missingMediaCount, 1);
    EXPECT_TRUE (run.stages.contains ("Building package descriptors..."));
    for (const auto* phase : { "media_discovery", "descriptor_prepare", "manifest_build", "checksum_manifest",
                               "zip_write", "integrity_verify", "final_publish", "total" })
        EXPECT_TRUE (run.phases.contains (phase)) << phase;

    const auto names = entryNames (destination);
    // The four entries of a metadata-only package, plus the media manifest and two assets. The
    // missing file gets no entry.
    ASSERT_EQ (names.size(), 7);
    EXPECT_EQ (names[3], "media/media-manifest.json");
    EXPECT_TRUE (names[4].startsWith ("media/assets/") && names[5].startsWith ("media/assets/"));
    EXPECT_EQ (names[6], "checksums/files.sha256");
    const auto manifest = entryJson (destination, "manifest.json");
    EXPECT_EQ ((int) manifest["media_count"], 3);
    EXPECT_EQ ((int) manifest["missing_media_count"], 1);
    EXPECT_TRUE ((bool) manifest["media_included"]);

    const auto q = [] (const juce::File& f) { return test::shellQuote (f.getFullPathName()); };
    juce::String output;
    // With -1 zipinfo prints one bare name per line in archive order, so the output can be
    // compared with the reader's list directly.
    ASSERT_EQ (test::runCommand ("zipinfo -1 " + q (destination), &output), 0);
    EXPECT_EQ (juce::StringArray::fromLines (output.trim()), names);

    const auto unpacked = temp.file ("unpacked");
    unpacked.createDirectory();
    // The checksum list holds paths relative to the package root, hence the cd first. With
    // --strict a malformed line fails the command too, instead of only giving a warning.
    ASSERT_EQ (test::runCommand ("cd " + q (unpacked) + " && unzip -q " + q (destination)
                                 + " && sha256sum -c --strict checksums/files.sha256", &output), 0) << output;
    const auto data = unpacked.getChildFile ("set-data/set.plinova");
    ASSERT_EQ (test::runCommand ("sqlite3 " + q (data) + " 'PRAGMA quick_check;'", &output), 0);
    EXPECT_EQ (output.trim(), "ok");
    ASSERT_EQ (test::runCommand ("sqlite3 " + q (data) + " \"SELECT COUNT(*) FROM meta WHERE key IN "
                                 "('session.layout','processing_preset');\"", &output), 0);
    EXPECT_EQ (output.trim(), "0");
    // Plain keys would sort the names; keys_unsorted keeps the order in the file, which is what is
    // compared.
    ASSERT_EQ (test::runCommand ("jq -c keys_unsorted " + q (unpacked.getChildFile ("manifest.json")), &output), 0);
    EXPECT_EQ (output.trim(), "[\"package_id\",\"package_type\",\"package_format_version\",\"source_stable_set_id\","
                              "\"content_fingerprint\",\"exported_at\",\"export_mode\",\"media_included\","
                              "\"media_count\",\"missing_media_count\",\"files\"]");
}

TEST_F (SetPackageWriter, DisplayNameAndSchemaVersionFallBack)
{
    // Given is the name in the export options, stored the one in the Set's database. Each is
    // trimmed and skipped when empty: in the last case " " trims to nothing, the stored name is
    // empty, and Evening.plinova yields "Evening".
    struct Case
    {
        const char* given;
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        { "  Given  ", "Stored", "Given" },
        { "", "  Stored Name ", "Stored Name" },
        { " ", "", "Evening" }, // the Set file's name
    };
    for (const auto& c : cases)
    {
        {
            // The inner braces destroy the store before the export. All three cases reuse the Set
            // file and the destination, so the later exports also replace an existing package.
            SetFileFixture set (setFile, c.stored);
            set.save();
            // Written by SQL after the save, so the stored text is exactly the case's, spaces
            // included, whatever the model or the save does with a name.
            set.store.db.exec ("UPDATE sets SET name = '" + juce::String (c.stored) + "';");
            set.store.db.exec ("DELETE FROM meta WHERE key = 'schema_version';");
        }
        SetPackage::ExportOptions options;
        options.displayName = c.given;
        const auto destination = out.getChildFile ("n.plinovapkg");
        const auto run = runExport (setFile, destination, {}, options);
        ASSERT_TRUE (run.ok) << run.error;
        const auto descriptor = entryJson (destination, "plinova-set.json");
        EXPECT_EQ (descriptor["display_name"].toString(), c.expected) << c.given << "/" << c.stored;
        // A missing property would also convert to 0, so the type is checked before the value.
        EXPECT_TRUE (descriptor["schema_version"].isInt() || descriptor["schema_version"].isInt64());
        EXPECT_EQ ((int) descriptor["schema_version"], 0) << "no schema_version row";
    }
}

TEST_F (SetPackageWriter, FailuresAndCancelsLeaveNothingAndKeepTheDestination)
{
    // A missing source fails before any file is made.
    auto run = runExport (temp.file ("none.plinova"), out.getChildFile ("a.plinovapkg"), {}, {});
    EXPECT_FALSE (run.ok);
    EXPECT_EQ (run.error, "Source set file does not exist: none.plinova");
    // The source is checked before the destination folder is created.
    EXPECT_FALSE (out.exists());

    {
        SetFileFixture set (setFile);
        set.cart (0, 0, "A", "/media/a.wav");
        set.save();
    }
    const auto destination = out.getChildFile ("Keep.plinovapkg");
    out.createDirectory();
    destination.replaceWithText ("an older package");

    // Canceled at the start, and while the media paths are collected.
    auto flag = std::make_shared<std::atomic<bool>> (true);
    // The flag is already raised, so the first check of the token stops the export.
    CancelToken canceled (flag);
    run = runExport (setFile, destination, { "/media/a.wav" }, {}, &canceled);
    EXPECT_FALSE (run.ok);
    EXPECT_EQ (run.error, "Set package export canceled");

    int asked = 0;
    // Answers no twice and yes from the third question on. The count is tied to how often the
    // export asks before it collects media: an extra check early on would stop it sooner and fail
    // the stage expectation below.
    CancelToken duringMedia (std::function<bool()> ([&asked] { return ++asked > 2; }));
    SetPackage::ExportOptions options;
    options.includeMedia = true;
    run = runExport (setFile, destination, { "/media/a.wav", "/media/b.wav", "/media/c.wav" }, options, &duringMedia);
    EXPECT_FALSE (run.ok);
    EXPECT_EQ (run.error, "Set package export canceled");
    // Shows that the cancel struck after media collection had begun, not at the start as in the
    // run before.
    EXPECT_TRUE (run.stages.contains ("Collecting referenced media..."));

    EXPECT_EQ (filesIn (out), juce::StringArray { "Keep.plinovapkg" });
    EXPECT_EQ (destination.loadFileAsString(), "an older package");
}

// The temporary package lies beside the destination under a longer name; a
// destination whose name leaves no room for it cannot have its temporary
// package opened, and the Set writer says why in the system's words.
TEST_F (SetPackageWriter, ATemporaryPackageThatCannotBeOpenedIsReportedWithTheReason)
{
    {
        SetFileFixture set (setFile);
        set.cart (0, 0, "A", "/media/a.wav");
        set.save();
    }
    out.createDirectory();
    // 240 letters and the 11 characters of the extension make 251, which fits the usual limit of
    // 255 bytes for a file name; the longer temporary name does not.
    const auto destination = out.getChildFile (juce::String::repeatedString ("n", 240) + ".plinovapkg");
    const auto run = runExport (setFile, destination, {}, {});
    EXPECT_FALSE (run.ok);
    EXPECT_EQ (run.error, "Could not open temp package for write: File name too long");
    EXPECT_TRUE (filesIn (out).isEmpty()) << "no scrubbed copy or temporary package left";
}

// "media_discovery" names the paths given, the distinct media found, those
// that will be copied and the missing ones, and the bytes to pack.
TEST_F (SetPackageWriter, MediaDiscoveryReportsPathsMediaCopiedMissingAndBytes)
{
    const auto audio = temp.file ("media/kick.wav");
    writeBytesFile (audio, 7000, 3);
    {
        SetFileFixture set (setFile);
        set.cart (0, 0, "Kick", audio.getFullPathName());
        set.save();
    }
    test::ExportReports reports;
    SetPackage::ExportOptions options;
    options.includeMedia = true;
    SetPackage::ExportResult result;
    juce::String error;
    double progress = 0.0;
    // Called directly because runExport drops the detail text of a phase, which is what this test
    // reads.
    ASSERT_TRUE (SetPackage::exportSetSnapshot (setFile, out.getChildFile ("M.plinovapkg"), "stable-1", "fp2:abc", "",
                                                { audio.getFullPathName(), audio.getFullPathName(), "/media/gone.wav" },
                                                options, result, error, reports.onStage(), &progress, nullptr,
                                                reports.perfHook()))
        << error;
    // Three paths, one of them given twice, leave two media: kick.wav is copied with its 7000
    // bytes, and gone.wav is missing and adds none.
    EXPECT_EQ (reports.phases["media_discovery"], "paths=3 media=2 copied=1 missing=1 bytes=7000");
}

TEST (SetPackageNames, ExportFileNameAndExtensionRules)
{
    // Colon and slash each become an underscore while spaces stay; a reserved Windows device name
    // gets an underscore appended; 130 letters are cut to 100. A name of only dots and spaces
    // comes back empty, so a caller must be ready for that.
    const std::pair<juce::String, juce::String> names[] = {
        { "Show: Main/Act 1", "Show_ Main_Act 1" },
        { "con", "con_" },
        { " . . ", "" },
        { juce::String::repeatedString ("n", 130), juce::String::repeatedString ("n", 100) },
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ (sanitiseExportFileName (name), expected) << name;

    const juce::File folder ("/tmp/exports");
    // The two package extensions are kept as typed, in either case; another one is replaced.
    // Whatever follows the last dot counts as an extension, so "Live 2.0" loses its ".0".
    const std::pair<const char*, const char*> extensions[] = {
        { "Gig.plinovaset", "Gig.plinovaset" },
        { "Gig.PLINOVAPKG", "Gig.PLINOVAPKG" },
        { "Gig.zip", "Gig.plinovapkg" },
        { "Gig", "Gig.plinovapkg" },
        { "Live 2.0", "Live 2.plinovapkg" },
    };
    for (const auto& [chosen, expected] : extensions)
        EXPECT_EQ (withSetPackageExtension (folder.getChildFile (chosen)).getFileName(), expected) << chosen;
}

TEST (PackageFrontEnd, PerfLinesAndCancellationTest)
{
    // Milliseconds are rounded to three decimals, 12.3456 to 12.346. With an empty detail, as in
    // the next check, the line ends after the number with no trailing space.
    EXPECT_EQ (formatPackagePerfLine ("set_export", "zip_write", 12.3456, "tmpBytes=9"),
               "[package.perf] op=set_export phase=zip_write ms=12.346 tmpBytes=9");
    EXPECT_EQ (formatPackagePerfLine ("set_export", "mt_complete", 0.5, ""),
               "[package.perf] op=set_export phase=mt_complete ms=0.500");

    const auto clear = std::make_shared<std::atomic<bool>> (false);
    const auto set = std::make_shared<std::atomic<bool>> (true);
    // Either the message or the raised flag marks a cancel. Both spellings count in these
    // messages, but the one starting with a capital "Canceled" does not, so rewording an export's
    // cancel message can change the outcome.
    EXPECT_TRUE (isPackageCancellation (clear, "Set package export canceled"));
    EXPECT_TRUE (isPackageCancellation (clear, "copy cancelled by user"));
    EXPECT_FALSE (isPackageCancellation (clear, "Canceled by the operator"));
    // A null flag is allowed and counts as not raised.
    EXPECT_FALSE (isPackageCancellation (nullptr, "ZIP writer failed"));
    // Once the flag is raised, even an unrelated failure text is taken as a cancel.
    EXPECT_TRUE (isPackageCancellation (set, "ZIP writer failed"));
}

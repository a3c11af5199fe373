/*
 * Exports backup bundles from a fixture profile and judges them from outside: unzip, sha256sum,
 * sqlite3 and jq read the result, so an error shared by the program's own writer and reader would
 * still show. Further tests cancel the export at several points, change or remove source files
 * while it runs, and drive the final replacement of the old file with a move function that fails
 * on demand. The export tests share a fixture whose destination, result, error and progress are
 * used by each run, and several of them look for leftovers beside the destination.
 */
#include "backup/BackupTestSupport.h"
#include "common/LogCapture.h"
#include "platform/ChildFileWithin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plinova::test
{
namespace
{
// Runs the command and returns its output without empty lines, so a line count is a count of
// entries. A non-zero exit is recorded together with the output but does not stop the test, so
// callers check the size before they index.
juce::StringArray toolLines (const juce::String& command)
{
    juce::String output;
    EXPECT_EQ (runCommand (command, &output), 0) << command << "\n" << output;
    auto lines = juce::StringArray::fromLines (output);
    lines.removeEmptyStrings();
    return lines;
}

juce::String toolText (const juce::String& command)
{
    return toolLines (command).joinIntoString ("\n");
}

bool isStoredEntry (const juce::String& path)
{
    return path.startsWith ("library/uploads/media/") || path.startsWith ("cache/optimisation/");
}
} // namespace

class BackupExport : public ::testing::Test
{
protected:
    TempFolder temp;
    // A folder with a single quote: the staging copies are made inside it.
    juce::File destination = temp.file ("O'Brien backups/Nightly.plinovapkg");
    BackupBundlePackage::ExportResult result;
    juce::String error;
    // Starts at a value that is neither end, so the 1.0 after a success and the 0.0 after a
    // cancellation have to come from the export.
    double progress = 0.5;
    juce::StringArray stages;

    // Writes into the fixture's result, error and progress, and appends each stage text to stages,
    // which is not cleared between calls. Tests that act on a stage call exportBundle themselves,
    // with their own callback.
    bool runExport (const BackupBundlePackage::Snapshot& inventory, const BackupBundlePackage::ExportOptions& options = {},
                    const CancelToken& cancel = {})
    {
        return BackupBundlePackage::exportBundle (destination, inventory, options, result, error, &progress, cancel,
                                                  [this] (const juce::String& text) { stages.add (text); });
    }

    juce::StringArray folderContents() const { return filesBelow (destination.getParentDirectory()); }
};

TEST_F (BackupExport, FullProfilePassesTheReferenceTools)
{
    FixtureProfile profile (temp.file ("profile"));
    // A link loop below the uploads folder: the walk must neither hang nor list it.
    ASSERT_TRUE (profile.inventory.mediaUploadsFolder.getChildFile ("sub")
                     .createSymbolicLink (profile.inventory.mediaUploadsFolder.getChildFile ("sub/loop"), true));

    ASSERT_TRUE (runExport (profile.inventory)) << error;
    EXPECT_EQ (progress, 1.0);
    EXPECT_EQ (stages, juce::StringArray ({ "Preparing backup inventory...", "Hashing backup contents...",
                                            "Writing backup package...", "Verifying backup package...",
                                            "Finalizing backup..." }));
    EXPECT_EQ (folderContents(), juce::StringArray ("Nightly.plinovapkg")) << "no temp file or staging left";
    EXPECT_EQ (result.setCount, 2);
    EXPECT_EQ (result.skippedSetCount, 1);
    EXPECT_EQ (result.mediaFileCount, 3);
    EXPECT_EQ (result.optimisationCacheFileCount, 2);
    EXPECT_EQ (result.settingsKeyCount, 4);
    // one.wav and two.wav count for 13 bytes each and sub/three.wav for 19, 45 in all: the link
    // loop must add nothing.
    EXPECT_EQ (result.mediaBytes, juce::String ("audio one.wav").length() * 2 + juce::String ("audio sub/three.wav").length());

    const auto bundle = shellQuote (destination.getFullPathName());
    const auto names = toolLines ("unzip -Z1 " + bundle);
    ASSERT_EQ (names.size(), 12) << names.joinIntoString ("\n");
    EXPECT_EQ (names[0], "sets/001-show.plinova");
    EXPECT_EQ (names[1], "sets/002-show.plinova");
    EXPECT_EQ (names[2], "library/media.db");
    // The groups have fixed places in the archive: two sets, the database, three uploads at 3 to
    // 5, two cache files at 6 and 7, then four descriptive files, 12 in all. Inside the uploads
    // and cache groups the order is left open, so both are sorted first.
    juce::StringArray uploads (names.begin() + 3, 3), cache (names.begin() + 6, 2);
    uploads.sort (false);
    cache.sort (false);
    EXPECT_EQ (uploads, juce::StringArray ({ "library/uploads/media/one.wav", "library/uploads/media/sub/three.wav",
                                             "library/uploads/media/two.wav" }));
    EXPECT_EQ (cache, juce::StringArray ({ "cache/optimisation/a.opt", "cache/optimisation/audio/b.pcm" }));
    EXPECT_EQ (juce::StringArray (names.begin() + 8, 4),
               juce::StringArray ({ "settings/app-settings.json", "backup/backup.json", "manifest.json",
                                    "checksums/files.sha256" }));

    // unzip -v: "Length Method Size Cmpr Date Time CRC-32 Name" per entry (Cmpr as e.g. "0%").
    int methodsChecked = 0;
    for (const auto& line : toolLines ("unzip -v " + bundle))
    {
        auto columns = juce::StringArray::fromTokens (line, false);
        columns.removeEmptyStrings();
        // Skips the headings, rules and totals that unzip prints around the entries. Splitting at
        // white space needs entry names without spaces. The count checked after the loop keeps a
        // change in the table's layout from skipping the checks unnoticed.
        if (columns.size() != 8 || ! names.contains (columns[7]) || ! columns[3].endsWithChar ('%'))
            continue;
        ++methodsChecked;
        if (isStoredEntry (columns[7]))
            EXPECT_EQ (columns[1], "Stored") << columns[7];
        else
            EXPECT_TRUE (columns[1].startsWith ("Defl")) << columns[7] << " " << columns[1];
    }
    EXPECT_EQ (methodsChecked, 12);

    const auto unpacked = temp.file ("unpacked");
    toolText ("unzip -q " + bundle + " -d " + shellQuote (unpacked.getFullPathName()));
    // The list holds paths relative to the bundle's root, so the check runs from there. With
    // --quiet only mismatches are printed; the verdict is the exit code, which toolLines expects
    // to be 0.
    toolText ("cd " + shellQuote (unpacked.getFullPathName()) + " && sha256sum -c --quiet checksums/files.sha256");
    for (const auto* copy : { "sets/001-show.plinova", "sets/002-show.plinova", "library/media.db" })
        EXPECT_EQ (toolText ("sqlite3 " + shellQuote (unpacked.getChildFile (copy).getFullPathName())
                             + " 'PRAGMA quick_check;'"),
                   "ok")
            << copy;

    const auto jq = [&unpacked] (const juce::String& filter, const char* file)
    { return toolText ("jq -c " + shellQuote (filter) + " " + shellQuote (unpacked.getChildFile (file).getFullPathName())); };
    EXPECT_EQ (jq ("[.package_type,.package_format_version,.set_count,.skipped_set_count,.media_db_included]",
                   "manifest.json"),
               R"(["plinova.package.backup_bundle","1",2,1,true])");
    EXPECT_EQ (jq ("[.backup_name,.media_file_count,.optimisation_cache_file_count,.settings_key_count,"
                   ".backup_descriptor,.package_id]",
                   "manifest.json"),
               R"(["Nightly",3,2,4,"backup/backup.json",")" + result.packageId + "\"]");
    // jq's keys returns the names sorted, so this does not depend on the order the settings were
    // written in; the trailing 4 is the file's own count of them.
    EXPECT_EQ (jq ("[.values|keys[]] + [.key_count]", "settings/app-settings.json"),
               R"(["audio.processingPreset","bus.2.enabled","hotkey.mode","midi.bindings",4])");
    EXPECT_EQ (jq ("[.sets[]|[.path,.stable_set_id,.display_name,.content_fingerprint]]", "backup/backup.json"),
               R"([["sets/001-show.plinova","set-a","Show","fp2:a"],["sets/002-show.plinova","set-b","Show","fp2:b"]])");
    EXPECT_EQ (jq ("[.sets[0].size_bytes, (.media_files[]|select(.path==\"library/uploads/media/one.wav\")|.size_bytes)]",
                   "backup/backup.json"),
               "[" + juce::String (unpacked.getChildFile ("sets/001-show.plinova").getSize()) + ","
                   + juce::String (juce::String ("audio one.wav").length()) + "]");
}

TEST_F (BackupExport, OptionsDecideWhatTravels)
{
    FixtureProfile profile (temp.file ("profile"));
    BackupBundlePackage::ExportOptions allOff;
    allOff.includeSets = allOff.includeMediaDatabase = allOff.includeMediaFiles = false;
    allOff.includeProcessingPreset = allOff.includeMidiBindings = allOff.includeAppSettings = false;
    allOff.includeOptimisationCache = false;

    // The sets are dropped as well, so that nothing comes before the uploads in the archive and
    // the missing database shows in the first entry.
    auto noDatabase = profile.inventory;
    noDatabase.mediaDatabase = temp.file ("profile/library/absent.db");
    noDatabase.sets.clear();

    struct Case
    {
        const char* what;
        BackupBundlePackage::Snapshot inventory;
        BackupBundlePackage::ExportOptions options;
        juce::String firstEntries;
        juce::String manifestFacts;
    };
    // Even with everything off the descriptor, manifest and checksum list are written. The second
    // case gives only the folder of the first entry, since the order of the uploads is open; an
    // absent database file is no error but makes media_db_included false, and the default options
    // still bring 4 settings keys.
    const Case cases[] = {
        { "everything off", profile.inventory, allOff, "backup/backup.json,manifest.json,checksums/files.sha256",
          "[0,0,false,false,false]" },
        { "no media database file", noDatabase, {}, "library/uploads/media/", "[0,4,false,true,true]" },
    };
    for (const auto& c : cases)
    {
        destination.deleteFile();
        ASSERT_TRUE (runExport (c.inventory, c.options)) << c.what << ": " << error;
        const auto names = toolLines ("unzip -Z1 " + shellQuote (destination.getFullPathName()));
        EXPECT_TRUE (names.joinIntoString (",").startsWith (c.firstEntries)) << c.what << ": " << names.joinIntoString (",");
        juce::String facts;
        runCommand ("unzip -p " + shellQuote (destination.getFullPathName())
                        + " manifest.json | jq -c '[.set_count,.settings_key_count,.media_db_included,"
                          ".media_files_included,.optimisation_cache_included]'",
                    &facts);
        EXPECT_EQ (facts.trim(), c.manifestFacts) << c.what;
    }
}

TEST_F (BackupExport, CancelLeavesTheOldDestinationAndNoLeftovers)
{
    FixtureProfile profile (temp.file ("profile"));
    // 4 MiB of media gives the writing stage enough bytes for a cancellation between its first and
    // last ones.
    writeText (profile.inventory.mediaUploadsFolder.getChildFile ("big.wav"), juce::String::repeatedString ("a", 4 << 20));
    struct Case
    {
        const char* cancelAtStage; // "": before the call; "mid-write": once the first bytes went into the archive
    };
    for (const auto& c : { Case { "" }, Case { "Hashing backup contents..." }, Case { "Writing backup package..." },
                           Case { "mid-write" }, Case { "Verifying backup package..." } })
    {
        writeText (destination, "previous backup");
        const juce::String at (c.cancelAtStage);
        // Set from the start only for the empty name, which cancels before the call. Otherwise the
        // stage callback sets it when the named stage is reported. "mid-write" matches no stage,
        // so its flag stays false and the progress window decides.
        auto flag = std::make_shared<std::atomic<bool>> (at.isEmpty());
        // Reads the member that the export writes while it runs; the window picks a moment within
        // the archive writing. The case before "mid-write" ends at 0.0, outside the window,
        // whereas the fixture's initial 0.5 would lie inside it and could cancel too early.
        const CancelToken token ([this, flag, at]
                                 { return flag->load() || (at == "mid-write" && progress > 0.38 && progress < 0.92); });
        const bool ok = BackupBundlePackage::exportBundle (destination, profile.inventory, {}, result, error, &progress, token,
                                                           [&] (const juce::String& text)
                                                           {
                                                               if (text == at)
                                                                   flag->store (true);
                                                           });
        EXPECT_FALSE (ok) << at;
        EXPECT_EQ (error, "Backup export canceled") << at;
        EXPECT_TRUE (result.canceled) << at;
        EXPECT_EQ (progress, 0.0) << at;
        EXPECT_EQ (destination.loadFileAsString(), "previous backup") << at;
        EXPECT_EQ (folderContents(), juce::StringArray ("Nightly.plinovapkg")) << at;
    }
}

TEST_F (BackupExport, ExistingDestinationIsReplacedOnlyByAVerifiedBundle)
{
    FixtureProfile profile (temp.file ("profile"));
    writeText (destination, "previous backup");
    ASSERT_TRUE (runExport (profile.inventory)) << error;
    BackupBundlePackage::ManifestSummary summary;
    EXPECT_TRUE (BackupBundlePackage::readManifest (destination, summary, error)) << error;
    // The id read back from the file is the one this run reported, so the old text has really been
    // replaced.
    EXPECT_EQ (summary.packageId, result.packageId);
    EXPECT_EQ (folderContents(), juce::StringArray ("Nightly.plinovapkg"));
}

namespace
{
// While it lives, `hook` runs each time the export has read the names of a
// folder it backs up, before it takes its files.
struct FolderListedHook
{
    explicit FolderListedHook (std::function<void (const juce::File&)> hook)
    {
        BackupBundlePackage::setFolderListedHookForTesting (std::move (hook));
    }
    // An empty function takes the hook off again. Declare the object after the locals its lambda
    // captures by reference, so that the hook goes before they do.
    ~FolderListedHook() { BackupBundlePackage::setFolderListedHookForTesting ({}); }
    // A copy's destructor would take the hook off while the first object still counts on it.
    FolderListedHook (const FolderListedHook&) = delete;
    FolderListedHook& operator= (const FolderListedHook&) = delete;
};

// The cache writer's way: a finished hidden file beside the target, renamed over it.
void writerReplaces (const juce::File& target, const juce::String& text)
{
    // For audio/k3.pcm this gives audio/.k3_temp5e1f.pcm, the same shape as the unfinished k5 file
    // in the test below.
    const auto temporary = target.getSiblingFile ("." + target.getFileNameWithoutExtension() + "_temp5e1f"
                                                  + target.getFileExtension());
    writeText (temporary, text);
    // A failed assertion here returns from this helper only; the failure is recorded and the
    // calling test goes on.
    ASSERT_TRUE (temporary.moveFileTo (target));
}

std::map<juce::String, juce::String> entriesUnder (const juce::File& bundle, const juce::String& prefix)
{
    std::map<juce::String, juce::String> found;
    for (const auto& [path, bytes] : unpackBundle (bundle).entries)
        if (path.startsWith (prefix))
            found[path.fromFirstOccurrenceOf (prefix, false, false)] = bytes.toString();
    return found;
}
} // namespace

// The optimisation cache changes under a backup as the cache writer works
// (a backup taken right after cues load): each cache file travels as it was
// when the export opened it, one gone or swapped for something else before
// that is left out and logged, the writer's unfinished files never travel,
// nothing is taken through a link, and the bundle restores what it holds.
TEST_F (BackupExport, ACacheTheWriterChangesMeanwhileTravelsAsItWasTaken)
{
    FixtureProfile profile (temp.file ("profile"));
    const auto cache = profile.inventory.optimisationCacheFolder;
    const auto outside = temp.file ("outside");
    writeText (outside.getChildFile ("secret.pcm"), "not the program's");
    const auto at = [&cache] (const char* relative) { return cache.getChildFile (relative); };
    writeText (at ("audio/k1.pcm"), "k1 audio");
    writeText (at ("audio/k2.pcm"), "k2 audio");
    writeText (at ("audio/k3.pcm"), "k3 old");
    // Expected neither in the bundle nor in the log: the writer's hidden working files are passed
    // over silently.
    writeText (at ("audio/.k5_temp77.pcm"), "k5 unfinished");
    writeText (at ("waveforms/k1.wf"), "k1 peaks");
    writeText (at ("meta/k1.json"), "k1 meta");
    ASSERT_TRUE (outside.getChildFile ("secret.pcm").createSymbolicLink (at ("meta/linked.json"), true));
    ASSERT_TRUE (outside.createSymbolicLink (at ("linked-folder"), true));
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so an
    // export that opened it like a plain file would hang the test.
    ASSERT_EQ (::mkfifo (at ("meta/pipe.json").getFullPathName().toRawUTF8(), 0600), 0);

    // Between the listing of a folder and the taking of its files: one
    // entry removed, one replaced by the writer, one swapped for a link.
    const FolderListedHook listed ([&] (const juce::File& folder) {
        // k2 disappears, so it is left out with the cause. k3 is replaced before it is opened, so
        // the new bytes travel. waveforms/k1.wf becomes a link to the outside file and has to be
        // refused when the file is taken, since the listing still saw a regular file.
        if (folder == at ("audio"))
        {
            at ("audio/k2.pcm").deleteFile();
            writerReplaces (at ("audio/k3.pcm"), "k3 new");
        }
        if (folder == at ("waveforms"))
        {
            at ("waveforms/k1.wf").deleteFile();
            outside.getChildFile ("secret.pcm").createSymbolicLink (at ("waveforms/k1.wf"), true);
        }
    });
    // Between taking and hashing, and between hashing and writing: the
    // writer goes on, and the cache is cleared.
    const auto afterTaking = [&] (const juce::String& stage) {
        stages.add (stage);
        if (stage == "Hashing backup contents...")
        {
            // k1 was already taken, so its old bytes must still travel; k9 came after the listing
            // and must not appear at all.
            writerReplaces (at ("audio/k1.pcm"), "k1 other rate");
            writeText (at ("audio/k9.pcm"), "k9 audio");
        }
        // With the cache gone before writing begins, the package can be filled only from what the
        // export took earlier, not by opening the paths again.
        if (stage == "Writing backup package...")
            for (const auto* folder : { "audio", "waveforms", "meta" })
                at (folder).deleteRecursively();
    };
    LogCapture log;
    ASSERT_TRUE (BackupBundlePackage::exportBundle (destination, profile.inventory, {}, result, error, &progress, {},
                                                    afterTaking))
        << error;

    // a.opt and audio/b.pcm come from the fixture profile, the other three from this test. Their
    // texts add up to 11 + 17 + 8 + 6 + 7 = 49 bytes, the total expected below.
    const std::map<juce::String, juce::String> expected {
        { "a.opt", "cache a.opt" },   { "audio/b.pcm", "cache audio/b.pcm" }, { "audio/k1.pcm", "k1 audio" },
        { "audio/k3.pcm", "k3 new" }, { "meta/k1.json", "k1 meta" },
    };
    EXPECT_EQ (entriesUnder (destination, BackupBundlePackage::cachePrefix), expected);
    EXPECT_EQ (result.optimisationCacheFileCount, (int) expected.size());
    juce::int64 bytes = 0;
    for (const auto& [path, text] : expected)
        bytes += text.getNumBytesAsUTF8();
    EXPECT_EQ (result.optimisationCacheBytes, bytes);
    EXPECT_EQ (outside.getChildFile ("secret.pcm").loadFileAsString(), "not the program's");
    EXPECT_EQ (folderContents(), juce::StringArray ("Nightly.plinovapkg")) << "no temp file or staging left";

    const auto leftOut = [&cache] (const char* relative, const char* why) {
        return "Backup: optimisation cache file left out: " + cache.getChildFile (relative).getFullPathName() + why;
    };
    // The order of the log lines is left open, so both lists are sorted. The linked folder gives a
    // single line for itself, with none for the file behind it.
    auto lines = log.linesStartingWith ("Backup: ");
    lines.sort (false);
    juce::StringArray expectedLines { leftOut ("audio/k2.pcm", " cannot be read (No such file or directory)"),
                                      leftOut ("linked-folder", " is a symbolic link"),
                                      leftOut ("meta/linked.json", " is a symbolic link"),
                                      leftOut ("meta/pipe.json", " is not a regular file"),
                                      leftOut ("waveforms/k1.wf", " is a symbolic link") };
    expectedLines.sort (false);
    EXPECT_EQ (lines, expectedLines);

    // What was written is read back: the restore puts the cache in place.
    const auto stagingRoot = temp.file ("restore profile/staging/backup-import");
    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (destination, stagingRoot, plan, error, nullptr, {}, {})) << error;
    // Runs on each way out from here, also when a later assertion returns early, and before plan
    // itself is destroyed, because it is declared after it.
    const juce::ScopeGuard dropPlan { [&plan] { plan.discardStaging(); } };
    BackupBundlePackage::RestoreTargets targets;
    targets.optimisationCacheFolder = temp.file ("restore profile/cache");
    BackupBundlePackage::ApplyOptions onlyTheCache;
    onlyTheCache.restoreSets = onlyTheCache.restoreMediaDatabase = onlyTheCache.restoreMediaFiles = false;
    onlyTheCache.restoreAppSettings = false;
    BackupBundlePackage::ImportResult restored;
    ASSERT_TRUE (BackupBundlePackage::applyImportPlan (plan, targets, restored, error, {}, onlyTheCache)) << error;
    EXPECT_EQ (restored.optimisationCacheFilesRestored, (int) expected.size());
    for (const auto& [path, text] : expected)
        EXPECT_EQ (childFileWithin (targets.optimisationCacheFolder, path).loadFileAsString(), text) << path;
}

// Media files are the user's, not derived data: one that cannot be read
// ends the export with its name and the cause, wherever it went missing;
// a link among them is not followed, and says so.
TEST_F (BackupExport, AMediaFileThatCannotBeReadIsNamedWithItsCause)
{
    FixtureProfile profile (temp.file ("profile"));
    const auto uploads = profile.inventory.mediaUploadsFolder;
    const auto one = uploads.getChildFile ("one.wav");
    const auto outside = temp.file ("outside/private.wav");
    writeText (outside, "elsewhere");
    // Listed before one.wav: logged whichever way the walk ends.
    ASSERT_TRUE (outside.createSymbolicLink (uploads.getChildFile ("a-linked.wav"), true));

    // The same loss strikes at two moments. Right after the listing, opening the source fails; at
    // the hashing stage it is the hashing that cannot find the file, and its error names both the
    // path and the entry in the package. Unlike a missing cache file, which is only logged, either
    // loss ends the export.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> whenListed;
        const char* whenStage;
        juce::String error;
    };
    const Case cases[] = {
        { "gone once listed", [&] (const juce::File& folder) { if (folder == uploads) one.deleteFile(); }, "",
          "Could not open backup package entry source: " + one.getFullPathName() + " cannot be read (No such file or directory)" },
        { "gone before it is hashed", {}, "Hashing backup contents...",
          "Package integrity manifest could not be computed: could not read " + one.getFullPathName()
              + " for library/uploads/media/one.wav: file not found: " + one.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        writeText (one, "audio one.wav");
        // Empty in the second case, which leaves the export without a hook; the empty stage name
        // of the first case in turn matches no stage, so each case deletes the file in one way
        // only.
        const FolderListedHook listed (c.whenListed);
        LogCapture log;
        const bool exported = BackupBundlePackage::exportBundle (destination, profile.inventory, {}, result, error,
                                                                 &progress, {}, [&] (const juce::String& stage) {
                                                                     if (stage == c.whenStage)
                                                                         one.deleteFile();
                                                                 });
        EXPECT_FALSE (exported) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (folderContents(), juce::StringArray()) << c.what << ": no temp file or staging left";
        EXPECT_EQ (log.linesStartingWith ("Backup: "),
                   juce::StringArray ("Backup: media file left out: " + uploads.getChildFile ("a-linked.wav").getFullPathName()
                                      + " is a symbolic link"))
            << c.what;
    }
    EXPECT_EQ (outside.loadFileAsString(), "elsewhere");
}

TEST (BackupFinalize, MoveFailuresKeepTheOldFile)
{
    TempFolder temp;
    const auto destination = temp.file ("b.plinovapkg");
    const auto verified = temp.file ("b.tmp-1.plinovapkg");
    struct Case
    {
        const char* what;
        bool tempExists, destinationExists;
        int failingMove; // 1-based call of the move function that fails; 0: none
        juce::String expectedError;
        juce::String expectedDestination;
    };
    const Case cases[] = {
        { "plain replace", true, true, 0, {}, "new" },
        { "first backup", true, false, 0, {}, "new" },
        { "temp missing", false, true, 0, "Verified temp backup package is missing", "old" },
        { "cannot move old aside", true, true, 1, "Could not protect existing backup package before replacement", "old" },
        { "cannot move new in", true, true, 2, "Could not move temp backup package to destination", "old" },
    };
    for (const auto& c : cases)
    {
        destination.deleteFile();
        verified.deleteFile();
        if (c.tempExists)
            writeText (verified, "new");
        if (c.destinationExists)
            writeText (destination, "old");
        // Calls count from 1, so a failingMove of 0 lets each move through. The failing call
        // returns false without touching a file. When call 2 fails, the old file has already been
        // moved aside by call 1, and its content is expected back at the destination.
        int calls = 0;
        // Starts with old text, so a success has to clear it: the comparison below then expects an
        // empty error.
        juce::String error = "stale";
        const bool ok = BackupBundlePackage::finalizeVerifiedPackageFile (
            verified, destination, error,
            [&] (const juce::File& from, const juce::File& to) { return ++calls != c.failingMove && from.moveFileTo (to); });
        EXPECT_EQ (ok, c.expectedError.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expectedError) << c.what;
        EXPECT_EQ (destination.loadFileAsString(), c.expectedDestination) << c.what;
        // The verified temp file is gone after failures too, so one file, the destination, is left
        // in the folder in each case.
        EXPECT_FALSE (verified.exists()) << c.what;
        EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles), 1) << c.what << ": no rollback file left";
    }
}
} // namespace plinova::test

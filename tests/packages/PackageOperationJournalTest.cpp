/*
 * Checks the on-disk record of each package operation and the recovery that clears up after
 * operations whose process is gone. Typically a test begins an entry, gives it a temp path and a
 * dead owner, and runs recovery, which removes the entry and, where the path passes its checks,
 * the temp files as well. Several tests put symbolic links or swapped folders in the way and check
 * that files elsewhere survive. The startup tests add the callbacks around recovery and a second,
 * real process sharing the journal folder.
 */
#include "packages/RelaunchWait.h"
#include "common/FolderSwap.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "packages/PackageJournalStartup.h"
#include "packages/PackageJson.h"
#include "packages/PackageOperationJournal.h"
#include "platform/ProcessLiveness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace plinova;
using Journal = PackageOperationJournal;

namespace
{
// Keeps the journal and the staging folder side by side in a fresh temporary folder. Staging is
// named as the cleanup root, the place below which recovery may delete temp paths.
struct JournalFixture : ::testing::Test
{
    test::TempFolder temp;
    Journal journal;
    // Both helpers build a path and hold no state, so they stay right after a test deletes the
    // folder or puts a link in its place.
    juce::File folder() const { return temp.file ("package-operations"); }
    juce::File staging() const { return temp.file ("staging"); }

    void SetUp() override
    {
        journal.initialise (folder());
        journal.setSafeCleanupRoot (staging());
    }

    // An entry left by a process that is gone.
    juce::String leaveDeadEntry (const juce::String& tempPath, const juce::String& status = "started")
    {
        const auto id = journal.begin (Journal::OperationType::bankExport, "/x/b.plinovabankpkg", "plinova.package.bank");
        journal.setTempPath (id, tempPath);
        journal.updateStage (id, "staging", status);
        // The journal wrote this entry for the test's own process, which is still running, and
        // recovery keeps entries with a live owner. Pid 0 in the rewritten file makes the entry
        // count as abandoned.
        auto record = Journal::readRecord (journal.entryFile (id));
        record.ownerPid = 0;
        journal.entryFile (id).replaceWithText (Journal::recordToText (record));
        return id;
    }
};
} // namespace

TEST_F (JournalFixture, EntryKeysInOrderAndLifecycle)
{
    const auto a = journal.begin (Journal::OperationType::setImport, "/p/s.plinovapkg", "plinova.package.set");
    const auto b = journal.begin (Journal::OperationType::backupExport, "/p/b.zip", "plinova.package.backup_bundle");
    ASSERT_EQ (a.length(), 36);
    EXPECT_NE (a, b);

    journal.setTargetSetPath (a, "/sets/new.plinova");
    journal.updateStage (a, "extracting", "extracting");
    const auto text = journal.entryFile (a).loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n'));

    juce::var json;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (text, json, error)) << error;
    // getProperties keeps the order of the text, so the order of the keys is checked along with
    // their names. Fields that were not set here, such as target_set_id, must be present too.
    juce::StringArray keys;
    for (const auto& p : json.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "operation_id", "operation_type", "package_path", "temp_path", "staging_path",
                                          "destination_path", "target_set_path", "target_set_id", "source_package_id",
                                          "package_type", "stage", "status", "started_at", "updated_at", "completed_at",
                                          "error_message", "cleanup_hint", "owner_pid", "owner_start_time" }));
    EXPECT_EQ (json["operation_type"].toString(), "set_import");
    EXPECT_EQ (json["target_set_path"].toString(), "/sets/new.plinova");
    EXPECT_EQ (json["status"].toString(), "extracting");

    // Completing deletes the entry's file and leaves the other operation's alone.
    journal.complete (a);
    EXPECT_FALSE (journal.entryFile (a).exists());
    EXPECT_TRUE (journal.entryFile (b).exists());
    journal.updateStage (a, "late", "late");
    EXPECT_FALSE (journal.entryFile (a).exists()) << "a finished entry is not recreated";

    Journal uninitialised;
    test::LogCapture log;
    // Without a folder to write to, begin gives an empty id and logs one line, so a caller can
    // carry on without a journal entry.
    EXPECT_TRUE (uninitialised.begin (Journal::OperationType::setExport, "x", "y").isEmpty());
    EXPECT_EQ (log.linesStartingWith ("PackageOperationJournal::begin called before initialise").size(), 1);
}

TEST_F (JournalFixture, RecoveryCleansOnlySafeTargets)
{
    staging().getChildFile ("job/inner").createDirectory();
    staging().getChildFile ("job/inner/file.bin").replaceWithText ("x");
    const auto cleaned = leaveDeadEntry (staging().getChildFile ("job").getFullPathName());
    // Nothing exists at this path, yet it counts as cleaned, since the state wanted is already
    // there.
    const auto gone = leaveDeadEntry (staging().getChildFile ("nothing-here").getFullPathName());
    // In turn: the root itself, a place outside it, a path climbing out, a name ending in a dot,
    // and a package file. "staging/a/../../x" begins with the root's text but resolves to a
    // sibling of staging, so comparing prefixes would not be enough.
    const juce::String unsafe[] = { staging().getFullPathName(), temp.file ("outside").getFullPathName(),
                                    staging().getFullPathName() + "/a/../../x", staging().getFullPathName() + "/x.",
                                    staging().getChildFile ("pkg.plinovapkg").getFullPathName() };
    for (const auto& path : unsafe)
        leaveDeadEntry (path);
    leaveDeadEntry ({});
    leaveDeadEntry ({}, "completed");
    // Neither file can be read as a record. Both are removed, but they count only as removed
    // journals, not as unfinished operations.
    folder().getChildFile ("array.json").replaceWithText ("[]");
    folder().getChildFile ("junk.json").replaceWithText ("not json");
    staging().getChildFile ("pkg.plinovapkg").replaceWithText ("keep");

    const auto summary = journal.recoverUnfinished();
    // Unfinished are the 2 paths that can be cleaned, the 5 unsafe ones and the started entry
    // without a path: 8. That last one is neither cleaned nor skipped. With the completed entry
    // and the 2 unreadable files, 11 journal files are removed.
    EXPECT_EQ (summary.unfinished, 8);
    EXPECT_EQ (summary.cleaned, 2);
    EXPECT_EQ (summary.skipped, 5);
    EXPECT_EQ (summary.journalsRemoved, 11);
    EXPECT_FALSE (staging().getChildFile ("job").exists());
    EXPECT_TRUE (staging().isDirectory());
    EXPECT_TRUE (staging().getChildFile ("pkg.plinovapkg").existsAsFile());
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_TRUE (summary.messages.contains ("Cleaned temp path " + staging().getChildFile ("job").getFullPathName() + " (op " + cleaned + ")"));
    EXPECT_TRUE (summary.messages.contains ("Cleaned temp path " + staging().getChildFile ("nothing-here").getFullPathName() + " (op " + gone + ")"));
    // Both counts are above zero here, which selects the text naming both results.
    EXPECT_EQ (packageRecoveryStatusText (summary), "Cleaned up unfinished package operation; some unsafe paths skipped.");
}

// The staging root, or a folder in it, may be a symbolic link to another
// place: nothing is removed through it, and the entry says it was skipped.
TEST_F (JournalFixture, RecoveryRemovesNothingThroughALink)
{
    const auto outside = temp.file ("outside");
    outside.getChildFile ("job/inner").createDirectory();
    outside.getChildFile ("job/inner/file.bin").replaceWithText ("x");
    // The call is made on the place linked to and takes the path of the new link. The recorded
    // path then looks as if it were below staging while its files lie outside, which shows only
    // when links are looked at.
    ASSERT_TRUE (outside.createSymbolicLink (staging().getChildFile ("linked"), true));
    leaveDeadEntry (staging().getChildFile ("linked/job").getFullPathName());

    const auto summary = journal.recoverUnfinished();
    EXPECT_EQ (summary.skipped, 1);
    EXPECT_EQ (summary.cleaned, 0);
    EXPECT_TRUE (outside.getChildFile ("job/inner/file.bin").existsAsFile());

    // The staging root itself a link.
    ASSERT_TRUE (staging().deleteRecursively());
    // Here no folder below the root is a link, so a check that began under the root would miss it.
    ASSERT_TRUE (outside.createSymbolicLink (staging(), true));
    leaveDeadEntry (staging().getChildFile ("job").getFullPathName());
    // One again, not two: the entry skipped in the first run left the journal with that run.
    EXPECT_EQ (journal.recoverUnfinished().skipped, 1);
    EXPECT_TRUE (outside.getChildFile ("job/inner/file.bin").existsAsFile());
}

// The journal folder itself a link to another place: recovery reads and
// removes none of the "*.json" there (damaged, finished or unfinished), and
// says why once.
TEST_F (JournalFixture, RecoveryLeavesALinkedJournalFolderAsItIs)
{
    const auto outside = temp.file ("outside-journal");
    ASSERT_TRUE (outside.createDirectory().wasOk());
    // One file is unreadable and one is finished, the two kinds that recovery deletes from its own
    // folder without needing a temp path.
    const juce::Array<juce::File> theirs { outside.getChildFile ("settings.json"), outside.getChildFile ("finished.json") };
    ASSERT_TRUE (theirs[0].replaceWithText ("{ not the program's"));
    ASSERT_TRUE (theirs[1].replaceWithText (R"({"operation_id":"x","status":"completed"})"));
    ASSERT_TRUE (folder().deleteRecursively());
    ASSERT_TRUE (outside.createSymbolicLink (folder(), true));
    // The journal writes through the link, so this entry lands in the outside folder, where it is
    // looked for below.
    const auto id = leaveDeadEntry (staging().getChildFile ("job").getFullPathName());
    // A real folder below staging that recovery could delete; that it survives shows the entry was
    // not acted on.
    ASSERT_TRUE (staging().getChildFile ("job").createDirectory().wasOk());

    test::LogCapture log;
    const auto summary = journal.recoverUnfinished();
    // The counts are not negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ (summary.unfinished + summary.journalsRemoved + summary.cleaned, 0);
    for (const auto& file : theirs)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
    EXPECT_TRUE (outside.getChildFile (id + ".json").existsAsFile());
    EXPECT_TRUE (staging().getChildFile ("job").isDirectory());
    // Three files lie in the linked folder but one line is logged, so the link is reported for the
    // folder and not for each file.
    EXPECT_EQ (log.linesStartingWith ("PackageOperationJournal: the journal folder left as it is: " + folder().getFullPathName()
                                      + " is a symbolic link")
                   .size(),
               1u)
        << log.lines().joinIntoString ("\n");
}

// The journal folder, or the folder of a temp path, swapped for a link to
// another place once the recovery has checked it and before it works there
// (a swap that, repeated over many starts, emptied another folder): the
// recovery goes on in the folder it checked, and the other place keeps
// every file.
TEST_F (JournalFixture, RecoveryWorksOnlyInTheFoldersItChecked)
{
    // Gives each file below the folder as "relative path=content". The list is sorted because the
    // order of iteration is not fixed, so two lists are equal only if names and contents are.
    const auto filesWithText = [] (const juce::File& place)
    {
        juce::StringArray files;
        for (const auto& entry : juce::RangedDirectoryIterator (place, true, "*", juce::File::findFiles))
            files.add (entry.getFile().getRelativePathFrom (place) + "=" + entry.getFile().loadFileAsString());
        files.sort (false);
        return files;
    };

    // The journal folder.
    const auto theirJournal = temp.file ("elsewhere-journal");
    ASSERT_TRUE (theirJournal.createDirectory().wasOk() && staging().getChildFile ("job/inner").createDirectory().wasOk());
    ASSERT_TRUE (theirJournal.getChildFile ("damaged.json").replaceWithText ("{ not the program's"));
    ASSERT_TRUE (theirJournal.getChildFile ("finished.json").replaceWithText (R"({"operation_id":"x","status":"completed"})"));
    // Taken before the swap, so that a changed, lost or added file shows up in the later
    // comparison.
    const auto before = filesWithText (theirJournal);
    ASSERT_TRUE (staging().getChildFile ("job/inner/file.bin").replaceWithText ("ours"));
    leaveDeadEntry (staging().getChildFile ("job").getFullPathName());
    ASSERT_TRUE (folder().getChildFile ("damaged.json").replaceWithText ("{"));
    {
        test::SwapFolderOnceOpened swap (folder(), theirJournal);
        const auto summary = journal.recoverUnfinished();
        // An empty file here would mean that no swap took place, and the checks after it would
        // then prove nothing about swapping.
        ASSERT_NE (swap.moved(), juce::File());
        // The two are the dead entry and damaged.json in the checked folder. The other place also
        // holds two removable files, so this count alone would not tell them apart; the file lists
        // compared below do.
        EXPECT_EQ (summary.journalsRemoved, 2);
        EXPECT_EQ (summary.cleaned, 1);
        EXPECT_EQ (swap.moved().getNumberOfChildFiles (juce::File::findFiles), 0);
    }
    EXPECT_EQ (filesWithText (theirJournal), before);
    EXPECT_FALSE (staging().getChildFile ("job").exists());

    // The folder of a temp path (the staging root here).
    ASSERT_TRUE (folder().deleteFile() && folder().getSiblingFile ("package-operations-checked").moveFileTo (folder()));
    // The journal folder is a real folder again by now, its link deleted and the checked one moved
    // back, so only the staging root is swapped in this part.
    const auto theirStaging = temp.file ("elsewhere-staging");
    // Both places get the same relative path with different text, so a deletion that went through
    // the link would find a target there.
    ASSERT_TRUE (theirStaging.getChildFile ("job/inner").createDirectory().wasOk()
                 && staging().getChildFile ("job/inner").createDirectory().wasOk());
    ASSERT_TRUE (theirStaging.getChildFile ("job/inner/file.bin").replaceWithText ("theirs"));
    ASSERT_TRUE (staging().getChildFile ("job/inner/file.bin").replaceWithText ("ours"));
    leaveDeadEntry (staging().getChildFile ("job").getFullPathName());
    {
        test::SwapFolderOnceOpened swap (staging(), theirStaging);
        const auto summary = journal.recoverUnfinished();
        ASSERT_NE (swap.moved(), juce::File());
        EXPECT_EQ (summary.cleaned, 1);
        // The job is gone from the folder that was checked, although that folder had been moved
        // aside by then.
        EXPECT_FALSE (swap.moved().getChildFile ("job").exists());
    }
    EXPECT_EQ (filesWithText (theirStaging), juce::StringArray ("job/inner/file.bin=theirs"));
}

TEST_F (JournalFixture, StatusTexts)
{
    Journal::RecoverySummary s;
    EXPECT_EQ (packageRecoveryStatusText (s), "");
    // Unfinished with nothing cleaned and nothing skipped, as for an entry that names no temp
    // path.
    s.unfinished = 1;
    EXPECT_EQ (packageRecoveryStatusText (s), "Some temporary package files could not be cleaned up.");
    s.cleaned = 1;
    EXPECT_EQ (packageRecoveryStatusText (s), "Cleaned up unfinished package operation.");
    // Cleaned is reset so that skipped stands alone; with both set the text is another one,
    // checked in the recovery test.
    s.cleaned = 0;
    s.skipped = 1;
    EXPECT_EQ (packageRecoveryStatusText (s), "Found unfinished package operation; skipped unsafe cleanup.");
}

TEST (PackageJournalStartup, SkippedWhileRestorePendingAndPostsTextOtherwise)
{
    test::TempFolder appData;
    Journal first;
    first.initialise (appData.file ("package-operations"));
    auto id = first.begin (Journal::OperationType::setExport, "/x.plinovapkg", "plinova.package.set");
    // The entry has no temp path, so recovery can neither clean nor skip anything for it. That
    // leads to the text about files that could not be cleaned up.
    auto record = Journal::readRecord (first.entryFile (id));
    record.ownerPid = 0;
    first.entryFile (id).replaceWithText (Journal::recordToText (record));

    // A valid pending-restore marker: nothing is read or deleted.
    const auto stagedRestore = appData.file ("staging/backup-import-1");
    stagedRestore.createDirectory();
    const auto marker = appData.file ("backup-restore-pending.json");
    // The digest is 64 times the letter "a" and the test writes no backup.json, yet the marker
    // counts as valid: its form is checked here, not the staged files' content.
    marker.replaceWithText ("{\"kind\": \"plinova.backup.pending_restore\", \"format_version\": 1, \"staging_dir\": \""
                            + stagedRestore.getFullPathName() + "\", \"stage_manifest\": [1, {\"path\": \"backup/backup.json\", "
                            "\"size_bytes\": 10, \"sha256\": \"" + juce::String::repeatedString ("a", 64) + "\"}]}");
    // The marker is looked up on disk at each call, so deleting it below changes the answer
    // without a new function.
    const auto restorePending = [&] { return isPendingRestoreMarkerValid (marker, appData.file ("staging")); };
    ASSERT_TRUE (restorePending());

    Journal second;
    juce::StringArray shown;
    EXPECT_EQ (initialisePackageOperationJournalAtStartup (second, appData.path(), restorePending, [] { return true; },
                                                           [&] (const juce::String& t) { shown.add (t); }), "");
    // The entry's owner is dead, so only the pending restore can have kept it from being removed.
    EXPECT_TRUE (first.entryFile (id).existsAsFile());

    marker.deleteFile();
    EXPECT_FALSE (restorePending());
    Journal third;
    bool alive = true;
    EXPECT_EQ (initialisePackageOperationJournalAtStartup (third, appData.path(), restorePending, [&] { return alive; },
                                                           [&] (const juce::String& t) { shown.add (t); }),
               "Some temporary package files could not be cleaned up.");
    EXPECT_FALSE (first.entryFile (id).exists());
    // The text is returned at once, while the callback is served by the message loop, which has to
    // run first. A size of 1 also shows that the run with the pending restore showed nothing.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return shown.size() == 1; }));
    EXPECT_EQ (shown[0], "Some temporary package files could not be cleaned up.");
}

TEST (PackageJournalStartup, SecondProcessKeepsALiveEntryAndCleansAKilledOne)
{
    test::TempFolder appData;
    // The peer gets the same app data folder, so both processes work on one journal folder.
    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { PLINOVA_JOURNAL_PEER, appData.path().getFullPathName() },
                             juce::ChildProcess::wantStdOut));
    const auto folder = appData.file ("package-operations");
    juce::File entry;
    // The peer starts and writes at its own pace, so the folder is searched again until an entry
    // turns up.
    ASSERT_TRUE (test::runMessageLoopUntil ([&]
    {
        // A name of 41 characters is the 36-character id plus ".json", which passes over files
        // named otherwise. The record must also yield an id, as a file could be seen before it is
        // complete.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
            if (f.getFileName().length() == 41 && Journal::readRecord (f).operationId.isNotEmpty())
                entry = f;
        return entry != juce::File();
    }));

    const auto owner = Journal::readRecord (entry);
    EXPECT_TRUE (isProcessAlive (owner.ownerPid));
    // A pid can be given to a new process later, so the start time is recorded with it to tell the
    // two apart.
    EXPECT_EQ (processStartTime (owner.ownerPid), owner.ownerStartTime) << owner.ownerPid << " " << entry.loadFileAsString();

    Journal mine;
    // The empty text and the kept entry go together: an entry with a live owner is not counted as
    // unfinished. The callbacks may be left empty.
    EXPECT_EQ (initialisePackageOperationJournalAtStartup (mine, appData.path(), {}, {}, {}), "");
    EXPECT_TRUE (entry.existsAsFile()) << "the running instance's entry stays";

    ASSERT_TRUE (peer.kill());
    // A killed child keeps its pid until its parent has waited for it, so the test polls until the
    // peer is really gone before it starts recovery.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! peer.isRunning(); }));

    Journal next;
    // The same folder and the same call as before; only the owner's death changes the result.
    EXPECT_EQ (initialisePackageOperationJournalAtStartup (next, appData.path(), {}, {}, {}),
               "Some temporary package files could not be cleaned up.");
    EXPECT_FALSE (entry.exists());
}

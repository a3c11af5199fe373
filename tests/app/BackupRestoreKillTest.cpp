// A backup restore killed with SIGKILL at a step of its apply (a main
// component in a process of its own), and the real program started on that
// profile afterwards: the profile is wholly as it was or wholly restored,
// nothing moved aside stays behind and no failure is reported. Three routes:
// in place, the relaunch route's preparation, and the restore a start
// applies. A few steps of each by default; every step with
// PLINOVA_RESTORE_KILL_EVERY_STEP=1 (scripts/restore-kill-loop.sh).
// Then a scheduled restore that a start gives up (it stopped two starts, a
// staged file changed, its attempt cannot be recorded): the profile is as it
// was, file for file.

#include "app/ChildProcessSupport.h"
#include "backup/BackupTestSupport.h"
#include "backup/RestoreApplyJournal.h"
#include "common/LogWait.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
const juce::String aliceCopyA = "2024/06/media_aaaaaaaaaaaa/original.wav";
const juce::String aliceCopyB = "2024/07/media_bbbbbbbbbbbb/original.wav";

void saveSetWithPad (const juce::File& file, const juce::String& name, const juce::String& pad, const juce::String& audio)
{
    SetModel model;
    model.reset();
    model.setDisplayName (name);
    auto* cart = model.getOrCreateCart (0, 0);
    cart->name = pad;
    cart->filePath = audio;
    file.getParentDirectory().createDirectory();
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
    ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    store.close();
}

void addAsset (const juce::File& mediaDb, const juce::String& id, const juce::String& path)
{
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (mediaDb));
    auto asset = db.prepare ("INSERT INTO media_assets (id, title, source_path_key) VALUES (?1, ?1, ?1);");
    asset.bindText (1, id);
    asset.step();
    auto variant = db.prepare ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path) VALUES "
                               "(?1, ?1, 'original_copy', ?2);");
    variant.bindText (1, id);
    variant.bindText (2, path);
    variant.step();
    ASSERT_FALSE (variant.failed());
}

juce::String columnOfRows (const juce::File& database, const char* sql)
{
    SQLiteDatabase db;
    if (! database.existsAsFile() || ! db.openReadOnly (database))
        return "<none>";
    auto query = db.prepare (sql);
    juce::StringArray values;
    while (query.step())
        values.add (query.columnText (0));
    return values.joinIntoString (",");
}

class BackupRestoreKill : public ::testing::Test
{
protected:
    test::TempFolder work;
    juce::File home = work.file ("home");
    juce::File bundleWithoutDatabase = work.file ("bundles/Nightly.plinovapkg");
    juce::File bundleWithDatabase = work.file ("bundles/Full.plinovapkg");
    juce::String error;

    juce::File appData() const { return home.getChildFile (".config/Plinova"); }
    juce::File marker() const { return appData().getChildFile ("backup-restore-pending.json"); }

    // Every file a restore may change: the Sets, media.db, the settings, the
    // media uploads and the cache (SQLite files by their rows, read through
    // their logs). Left out is what every start of the program changes by
    // itself: the untitled Set it makes when it has none to reopen ("set_"
    // and a UUID) and the time it last opened the audio device.
    std::map<juce::String, juce::String> restorableFiles() const
    {
        auto state = test::profileState (appData(), [] (const juce::String& name) {
            if (name.endsWith ("-wal") || name.endsWith ("-shm") || name.endsWith ("-journal")
                || name.startsWith ("sets/set_"))
                return false;
            for (const auto* part : { "sets", "media.db", "Plinova.settings", "uploads", "cache" })
                if (name == part || name.startsWith (juce::String (part) + "/"))
                    return true;
            return false;
        });
        if (const auto settings = juce::XmlDocument::parse (appData().getChildFile ("Plinova.settings")))
        {
            juce::String values;
            for (auto* value : settings->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") != "audioDeviceProfiles")
                    values << value->getStringAttribute ("name") << "=" << value->getStringAttribute ("val") << "\n";
            state["Plinova.settings"] = values;
        }
        return state;
    }

    // Another machine's profile: two Sets whose pads name its library copies,
    // the copies, a cache file, a setting; backed up with and without its
    // media database.
    void SetUp() override
    {
        const auto alice = work.file ("alice/.config/Plinova");
        const auto uploads = alice.getChildFile ("uploads/media");
        BackupBundlePackage::Snapshot inventory;
        for (const auto* name : { "Show", "Gig" })
        {
            const auto file = alice.getChildFile ("sets").getChildFile (juce::String (name) + ".plinova");
            saveSetWithPad (file, name, "New pad", uploads.getChildFile (aliceCopyA).getFullPathName());
            inventory.sets.push_back ({ file, "stable-" + juce::String (name), name, "fp2:" + juce::String (name) });
        }
        test::writeText (uploads.getChildFile (aliceCopyA), "new audio a");
        test::writeText (uploads.getChildFile (aliceCopyB), "new audio b");
        inventory.mediaUploadsFolder = uploads;
        inventory.optimisationCacheFolder = alice.getChildFile ("cache");
        test::writeText (inventory.optimisationCacheFolder.getChildFile ("restored-a.opt"), "cache");
        inventory.appSettings.set ("preview.playlist", "new");
        ASSERT_TRUE (test::exportForTest (inventory, bundleWithoutDatabase, error)) << error;

        {
            MediaLibrary library;
            ASSERT_TRUE (library.openAt (alice)) << library.lastError();
        }
        addAsset (alice.getChildFile ("media.db"), "b-new", uploads.getChildFile (aliceCopyB).getFullPathName());
        inventory.mediaDatabase = alice.getChildFile ("media.db");
        ASSERT_TRUE (test::exportForTest (inventory, bundleWithDatabase, error)) << error;
    }

    // This machine's profile before the restore.
    void makeOldProfile()
    {
        home.deleteRecursively();
        saveSetWithPad (appData().getChildFile ("sets/Show.plinova"), "Show", "Old pad", {});
        test::writeText (appData().getChildFile ("uploads/media").getChildFile (aliceCopyA), "old audio");
        test::writeText (appData().getChildFile ("Plinova.settings"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                         "  <VALUE name=\"preview.playlist\" val=\"old\"/>\n</PROPERTIES>\n");
        {
            MediaLibrary library;
            ASSERT_TRUE (library.openAt (appData())) << library.lastError();
        }
        const auto oldCopy = appData().getChildFile ("uploads/media").getChildFile (aliceCopyA);
        addAsset (appData().getChildFile ("media.db"), "a-old", oldCopy.getFullPathName());
    }

    // Runs the peer to its end or its kill; the steps it took when it ended.
    int runPeer (const juce::StringArray& arguments, bool expectKilled)
    {
        juce::StringArray argv { PLINOVA_RESTORE_PEER };
        argv.addArray (arguments);
        home.getChildFile ("restore-peer.txt").deleteFile();
        test::SpawnedProcess peer (argv, home.getFullPathName());
        EXPECT_TRUE (peer.started());
        EXPECT_TRUE (peer.waitForExit());
        const int status = peer.exitStatus();
        if (expectKilled)
        {
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "status " << status;
            return 0;
        }
        EXPECT_TRUE (peer.exitedNormallyWithZero()) << "status " << status;
        const auto report = home.getChildFile ("restore-peer.txt").loadFileAsString();
        return report.fromFirstOccurrenceOf ("steps=", false, false).getIntValue();
    }

    // The next start: the real program, until its start-up has finished.
    juce::String startProgram()
    {
        test::SpawnedProcess program ({ PLINOVA_APP_BINARY }, home.getFullPathName());
        EXPECT_TRUE (program.started());
        const auto logs = appData().getChildFile ("logs");
        const auto pid = program.pid();
        const auto debugLog = logs.getChildFile ("plinova-debug-" + juce::String ((int) pid) + ".log");
        // Its start-up (the restore's recovery and apply with it) is over once
        // its diagnostics log has "app.startup_complete" with its pid.
        const auto ownPid = "pid=" + juce::String ((int) pid) + " ";
        EXPECT_TRUE (test::logSays (
            test::logFiles (logs, "mt-diagnostics-*.log", test::processWaitMs),
            [&] (const juce::String& text) {
                for (const auto& line : juce::StringArray::fromLines (text))
                    if (line.contains ("app.startup_complete") && (line + " ").contains (ownPid))
                        return true;
                return false;
            },
            "app.startup_complete for " + ownPid));
        program.signal (SIGTERM);
        EXPECT_TRUE (program.waitForExit());
        // Ended: its debug log is whole.
        return debugLog.loadFileAsString();
    }

    // "old" or "new" when every part of the profile agrees; else what differs.
    juce::String profileIs (bool withDatabase)
    {
        const auto media = appData().getChildFile ("uploads/media");
        const auto settings = juce::XmlDocument::parse (appData().getChildFile ("Plinova.settings"));
        juce::String playlist;
        if (settings != nullptr)
            for (auto* value : settings->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "preview.playlist")
                    playlist = value->getStringAttribute ("val");
        const auto show = columnOfRows (appData().getChildFile ("sets/Show.plinova"),
                                       "SELECT name || '=' || file_path FROM carts WHERE name <> '';");
        std::vector<std::pair<juce::String, bool>> parts { // part, is new
            { "Show", show == "New pad=" + media.getChildFile (aliceCopyA).getFullPathName() },
            { "Gig", appData().getChildFile ("sets/Gig.plinova").existsAsFile() },
            { "copy a", media.getChildFile (aliceCopyA).loadFileAsString() == "new audio a" },
            { "copy b", media.getChildFile (aliceCopyB).existsAsFile() },
            { "cache", appData().getChildFile ("cache/restored-a.opt").existsAsFile() },
            { "settings", playlist == "new" },
        };
        if (withDatabase)
            parts.push_back ({ "library", columnOfRows (appData().getChildFile ("media.db"),
                                                       "SELECT file_path FROM media_variants ORDER BY id;")
                                              == media.getChildFile (aliceCopyB).getFullPathName() });
        const bool allNew = std::all_of (parts.begin(), parts.end(), [] (const auto& p) { return p.second; });
        const bool allOld = std::none_of (parts.begin(), parts.end(), [] (const auto& p) { return p.second; })
                            && show == "Old pad=" && media.getChildFile (aliceCopyA).loadFileAsString() == "old audio"
                            && playlist == "old";
        if (allNew || allOld)
            return allNew ? "new" : "old";
        juce::String mixed ("mixed:");
        for (const auto& [name, isNew] : parts)
            mixed << " " << name << (isNew ? "=new" : "=old");
        return mixed + " (Show: " + show + ", settings: " + playlist + ")";
    }

    void expectSettled (const juce::String& log)
    {
        juce::StringArray aside;
        for (const auto& name : test::filesBelow (appData()))
            if (name.contains (".rollback-") || name.endsWith (".part") || name.contains ("backup-restore-pending.failed-"))
                aside.add (name);
        EXPECT_EQ (aside.joinIntoString (", "), "");
        EXPECT_FALSE (appData().getChildFile (RestoreApplyJournal::fileName).exists());
        EXPECT_FALSE (appData().getChildFile ("backup-restore-pending.json").exists());
        EXPECT_FALSE (log.contains ("Backup pending restore failed")) << log;
        // The one failure a settled start may report: a preparation cut short,
        // undone, which the operator must hear about to import again.
        juce::StringArray failures;
        for (const auto& line : juce::StringArray::fromLines (log))
            if (line.contains ("Backup import failed") && ! line.contains (preparationUndone))
                failures.add (line);
        EXPECT_EQ (failures.joinIntoString ("\n"), "") << log;
    }

    static constexpr const char* preparationUndone =
        "Backup import failed on restart: Plinova was stopped while it was preparing media and cache before restart.";

    // The steps to kill at: all of them, or one half-way and the last.
    static std::vector<int> killPoints (int steps)
    {
        std::vector<int> points;
        if (juce::SystemStats::getEnvironmentVariable ("PLINOVA_RESTORE_KILL_EVERY_STEP", {}) == "1")
            for (int step = 1; step <= steps; ++step)
                points.push_back (step);
        else
            points = { juce::jmax (1, steps / 2), steps };
        return points;
    }

    // Kills `mode` at each point of a fresh copy of `profile`, starts the program and classifies.
    void killLoop (const juce::String& mode, const juce::File& bundle, const juce::File& profile,
                   const juce::StringArray& allowed)
    {
        const auto args = [&] (int step) {
            return mode == "start" ? juce::StringArray { mode, juce::String (step) }
                                   : juce::StringArray { mode, bundle.getFullPathName(), juce::String (step) };
        };
        const auto fresh = [&] {
            home.deleteRecursively();
            ASSERT_TRUE (profile.copyDirectoryTo (home));
        };
        fresh();
        const int steps = runPeer (args (1000000), false);
        ASSERT_GT (steps, 0);
        int old = 0, restored = 0;
        for (const int step : killPoints (steps))
        {
            SCOPED_TRACE (mode + " killed at step " + juce::String (step) + " of " + juce::String (steps));
            fresh();
            runPeer (args (step), true);
            const auto log = startProgram();
            const auto state = profileIs (bundle == bundleWithDatabase);
            EXPECT_TRUE (allowed.contains (state)) << state;
            old += state == "old";
            restored += state == "new";
            expectSettled (log);
            // A preparation killed before its marker is undone, and the start says so.
            if (mode == "relaunch" && state == "old")
                EXPECT_TRUE (log.contains (preparationUndone)) << log;
            std::cout << "[kill-loop] " << mode << " step " << step << "/" << steps << ": " << state << std::endl;
        }
        std::cout << "[kill-loop] " << mode << ": " << killPoints (steps).size() << " kill points, " << old
                  << " ended as before, " << restored << " restored" << std::endl;
    }
};

// The old profile as the program leaves it, then a restore of the bundle
// with a media database scheduled by a running program: the media and cache
// placed, the marker written.
class BackupRestoreGivenUp : public BackupRestoreKill
{
protected:
    std::map<juce::String, juce::String> before;

    void SetUp() override
    {
        BackupRestoreKill::SetUp();
        if (HasFatalFailure())
            return;
        makeOldProfile();
        startProgram();
        before = restorableFiles();
        runPeer ({ "relaunch", bundleWithDatabase.getFullPathName(), "1000000" }, false);
        ASSERT_TRUE (marker().existsAsFile());
        ASSERT_NE (restorableFiles(), before) << "the media and cache are placed before the relaunch";
    }

    juce::File stagingFolder() const
    {
        return juce::File (juce::JSON::parse (marker())["staging_dir"].toString());
    }

    // The start gave it up: nothing of it is left and the profile is as it was.
    void expectGivenUp (const juce::String& log, const juce::String& reason)
    {
        const auto after = restorableFiles();
        EXPECT_EQ (after, before) << test::describeDifference (after, before, before);
        EXPECT_FALSE (marker().exists());
        EXPECT_EQ (appData().findChildFiles (juce::File::findFiles, false, "backup-restore-pending.failed-*.json").size(), 1);
        EXPECT_EQ (test::filesBelow (appData().getChildFile ("staging/backup-import")), juce::StringArray());
        for (const auto& name : test::filesBelow (appData()))
            EXPECT_FALSE (name.contains (".rollback-") || name.endsWith (".journal")) << name;
        EXPECT_TRUE (log.contains ("Backup pending restore failed: " + reason)) << log;
        EXPECT_TRUE (log.contains ("The profile is as it was before.")) << log;
    }
};

TEST_F (BackupRestoreGivenUp, AfterStoppingTwoStarts)
{
    const auto scheduled = work.file ("profile-scheduled");
    ASSERT_TRUE (home.copyDirectoryTo (scheduled));
    const int steps = runPeer ({ "start", "1000000" }, false);
    ASSERT_GT (steps, 1);
    home.deleteRecursively();
    ASSERT_TRUE (scheduled.copyDirectoryTo (home));
    const auto staging = stagingFolder();
    ASSERT_TRUE (staging.isDirectory());

    // Killed twice half-way through applying it (a bundle that hangs or
    // crashes the program would stop every start the same way).
    for (int start = 0; start < 2; ++start)
        runPeer ({ "start", juce::String (steps / 2) }, true);
    expectGivenUp (startProgram(), "the restore did not finish when Plinova last started, so it is not tried again.");
    EXPECT_FALSE (staging.exists());
}

TEST_F (BackupRestoreGivenUp, WhenAStagedFileChanged)
{
    // Same size, other bytes.
    const auto staged = stagingFolder().getChildFile ("settings/app-settings.json");
    auto text = staged.loadFileAsString();
    ASSERT_TRUE (text.contains ("new"));
    ASSERT_TRUE (staged.replaceWithText (text.replace ("new", "NEW")));
    expectGivenUp (startProgram(),
                   "Pending backup restore staging manifest changed before restore: settings/app-settings.json.");
}

TEST_F (BackupRestoreGivenUp, WhenItsAttemptCannotBeRecorded)
{
    // Something in the record's way that cannot be replaced.
    const auto record = appData().getChildFile ("backup-restore-pending.attempt");
    ASSERT_TRUE (record.getChildFile ("in-the-way").createDirectory());
    expectGivenUp (startProgram(), "its attempt could not be recorded (could not write " + record.getFullPathName()
                                       + "), so it was not applied.");
}

// A record that two starts of another restore left (its marker gave way to
// this one) counts nothing: this restore is applied.
TEST_F (BackupRestoreGivenUp, NotOnARecordOfAnotherRestore)
{
    const auto record = appData().getChildFile ("backup-restore-pending.attempt");
    ASSERT_TRUE (record.replaceWithText ("{\"attempt\": 2, \"marker_sha256\": \"" + juce::String::repeatedString ("0", 64)
                                         + "\", \"pid\": 0}"));
    const auto log = startProgram();
    EXPECT_EQ (profileIs (true), "new");
    expectSettled (log);
    EXPECT_FALSE (record.exists());
}

TEST_F (BackupRestoreKill, AnInPlaceRestoreKilledAtAStepEndsWhollyOldOrWhollyNew)
{
    makeOldProfile();
    const auto profile = work.file ("profile-before");
    ASSERT_TRUE (home.copyDirectoryTo (profile));
    killLoop ("inplace", bundleWithoutDatabase, profile, { "old", "new" });
}

TEST_F (BackupRestoreKill, ARestoreScheduledForTheNextStartKilledAtAStepEndsWhollyNew)
{
    // The program that scheduled it placed the media and cache, wrote the
    // marker and relaunched; the relaunched one is killed while it applies.
    makeOldProfile();
    runPeer ({ "relaunch", bundleWithDatabase.getFullPathName(), "1000000" }, false);
    ASSERT_TRUE (appData().getChildFile ("backup-restore-pending.json").existsAsFile());
    const auto profile = work.file ("profile-scheduled");
    ASSERT_TRUE (home.copyDirectoryTo (profile));
    killLoop ("start", bundleWithDatabase, profile, { "new" });
}

TEST_F (BackupRestoreKill, TheRelaunchRoutesPreparationKilledAtAStepEndsWhollyOldOrWhollyNew)
{
    makeOldProfile();
    const auto profile = work.file ("profile-before");
    ASSERT_TRUE (home.copyDirectoryTo (profile));
    killLoop ("relaunch", bundleWithDatabase, profile, { "old", "new" });
}
} // namespace
} // namespace plinova

/*
 * Tests the database copies that go into a backup by running the copy and validation functions of
 * BackupBundlePackage on real SQLite files in a temporary folder. Copies are read back with the
 * sqlite3 command-line tool, so the rows are also seen by a program other than the code under
 * test. One test keeps a second process attached to both databases while they are copied. Refusals
 * are matched by their exact message, and a failed copy must leave no file at its target.
 */
#include "backup/BackupTestSupport.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// Trims the answer because the tool ends its output with a newline. Whether the command worked is
// not checked here, so a failure shows up as text that does not match the expected answer.
juce::String sqliteAnswer (const juce::File& database, const juce::String& sql)
{
    juce::String output;
    runCommand ("sqlite3 " + shellQuote (database.getFullPathName()) + " " + shellQuote (sql), &output);
    return output.trim();
}

// Polls, since the file is made by another process and nothing in this one is told of it.
bool waitForFile (const juce::File& file)
{
    return pollUntil ([&file] { return file.exists(); });
}
} // namespace

TEST (BackupDatabaseCopy, SetCopyReplacesStaleFilesAndSurvivesAQuoteInThePath)
{
    TempFolder temp;
    const auto set = temp.file ("Show.plinova");
    makeSetDatabase (set, 24, 14);
    // The apostrophe would end a quoted string in SQL or in a shell if the path were pasted in
    // without escaping.
    const auto target = temp.file ("O'Brien/stage/set-001.plinova");
    writeText (target, "stale copy");
    // SQLite looks for a log by the name of the database plus "-wal", so a leftover one must not
    // stay beside the new copy.
    writeText (juce::File (target.getFullPathName() + "-wal"), "stale wal");
    writeText (juce::File (target.getFullPathName() + "-shm"), "stale shm");

    // Starts with text in it, so the check for an empty error proves that success clears it.
    juce::String error = "stale";
    ASSERT_TRUE (BackupBundlePackage::copySetFileForBackup (set, target, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (juce::File (target.getFullPathName() + "-wal").exists());
    EXPECT_FALSE (juce::File (target.getFullPathName() + "-shm").exists());
    EXPECT_EQ (sqliteAnswer (target, "PRAGMA quick_check;"), "ok");
    EXPECT_TRUE (BackupBundlePackage::validateSetDatabaseFile (target, error)) << error;

    int carts = 0, assigned = 0;
    // The counts are the two numbers given to makeSetDatabase, 24 carts with 14 assigned.
    ASSERT_TRUE (BackupBundlePackage::countSetCarts (target, carts, assigned));
    EXPECT_EQ (carts, 24);
    EXPECT_EQ (assigned, 14);

    // The target still holds the good copy from above. A failed copy has to remove it, or an older
    // state could be taken for the current one.
    EXPECT_FALSE (BackupBundlePackage::copySetFileForBackup (temp.file ("gone.plinova"), target, error));
    EXPECT_EQ (error, "Could not open Set data for backup: gone.plinova");
    EXPECT_FALSE (target.exists());
}

TEST (BackupDatabaseCopy, CopiesHoldCommitsStillInTheWriteAheadLogOfAnotherProcess)
{
    TempFolder temp;
    const auto set = temp.file ("Live.plinovaset");
    const auto media = temp.file ("media.db");
    makeSetDatabase (set, 2, 0);
    makeMediaDatabase (media);

    // Another process holds both open in WAL mode with commits it never checkpoints.
    const auto script = temp.file ("hold.sql");
    const auto ready = temp.file ("ready");
    const auto stop = temp.file ("stop");
    writeText (temp.file ("hold.sh"), "while [ ! -e '" + stop.getFullPathName() + "' ]; do sleep 0.02; done\n");
    // The order matters: automatic checkpoints are off before the inserts, and "ready" is touched
    // only after each insert has committed. The last command then blocks, which keeps both
    // databases open; closing the last connection would move the log into the database file.
    writeText (script, "PRAGMA journal_mode=WAL;\nPRAGMA wal_autocheckpoint=0;\n"
                       "ATTACH '" + media.getFullPathName() + "' AS lib;\n"
                       "PRAGMA lib.journal_mode=WAL;\n"
                       "INSERT INTO carts (bank_id, media_asset_id, file_path) VALUES (1, 'late', '');\n"
                       "INSERT INTO carts (bank_id, media_asset_id, file_path) VALUES (1, 'late', '');\n"
                       "INSERT INTO lib.media_assets VALUES ('late', 'uploads/late.wav');\n"
                       ".shell touch " + ready.getFullPathName() + "\n"
                       ".shell sh " + temp.file ("hold.sh").getFullPathName() + "\n");
    juce::ChildProcess holder;
    // With exec, sqlite3 takes the place of the shell, so the process watched by holder is the one
    // that has the databases open.
    ASSERT_TRUE (holder.start (juce::StringArray { "/bin/sh", "-c",
                                                   "exec sqlite3 " + shellQuote (set.getFullPathName()) + " < "
                                                       + shellQuote (script.getFullPathName()) + " > /dev/null" }));
    // Runs on an early return from a failed ASSERT too. It is declared after temp, so the process
    // is told to stop before the temporary folder goes.
    const juce::ScopeGuard release { [&]
                                     {
                                         stop.create();
                                         holder.waitForProcessToFinish (20000);
                                     } };
    ASSERT_TRUE (waitForFile (ready));
    // Without commits waiting in both logs, a plain copy of the main files would pass as well.
    ASSERT_GT (juce::File (set.getFullPathName() + "-wal").getSize(), 0);
    ASSERT_GT (juce::File (media.getFullPathName() + "-wal").getSize(), 0);

    juce::String error;
    const auto setCopy = temp.file ("it's staged/set-001.plinova");
    const auto mediaCopy = temp.file ("it's staged/media-library.db");
    ASSERT_TRUE (BackupBundlePackage::copySetFileForBackup (set, setCopy, error)) << error;
    ASSERT_TRUE (BackupBundlePackage::copyMediaDatabaseForBackup (media, mediaCopy, error)) << error;
    // Two late carts were inserted. The media count of 2 is the one late asset plus one that was
    // there before.
    EXPECT_EQ (sqliteAnswer (setCopy, "SELECT COUNT(*) FROM carts WHERE media_asset_id = 'late';"), "2");
    EXPECT_EQ (sqliteAnswer (mediaCopy, "SELECT COUNT(*) FROM media_assets;"), "2");
    // The media copy has to be complete in a single file, with nothing left in a side file.
    for (const auto* suffix : { "-wal", "-shm", "-journal" })
        EXPECT_FALSE (juce::File (mediaCopy.getFullPathName() + suffix).exists()) << suffix;
    EXPECT_TRUE (juce::File (set.getFullPathName() + "-wal").exists()) << "the live database's log is never touched";
    EXPECT_TRUE (holder.isRunning()) << "the other process held the files throughout";
}

// The false argument builds the database without its media_assets table. The copy's message is the
// validator's sentence behind a prefix.
TEST (BackupDatabaseCopy, MediaCopyOfAForeignDatabaseLeavesNothing)
{
    TempFolder temp;
    makeMediaDatabase (temp.file ("media.db"), false);
    const auto target = temp.file ("stage/media-library.db");
    juce::String error;
    EXPECT_FALSE (BackupBundlePackage::copyMediaDatabaseForBackup (temp.file ("media.db"), target, error));
    EXPECT_EQ (error, "Backup Media Library database copy is invalid: media.db is missing the media_assets table.");
    EXPECT_EQ (filesBelow (temp.file ("stage")), juce::StringArray());
}

TEST (BackupDatabaseCopy, ValidatorsNameWhatIsWrong)
{
    TempFolder temp;
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        bool setValidator;
        juce::String expected;
    };
    // An ASSERT in this lambda leaves only the lambda; the case then goes on with whatever file
    // was made.
    const auto withoutBanks = [] (const juce::File& file)
    {
        makeSetDatabase (file, 1, 1);
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (file));
        ASSERT_TRUE (db.exec ("DROP TABLE banks;"));
    };
    // An empty expected text stands for a valid file. SQLite itself opens a zero-byte file as an
    // empty database, yet that case has to be refused as unreadable.
    const Case cases[] = {
        { "good Set", [] (const juce::File& f) { makeSetDatabase (f, 1, 0); }, true, {} },
        { "Set without banks", withoutBanks, true, "Set database schema is missing required tables." },
        { "Set that is text", [] (const juce::File& f) { writeText (f, "not sqlite"); }, true,
          "Set database is not a readable SQLite database." },
        { "missing Set", [] (const juce::File&) {}, true, "Set database is missing." },
        { "good media.db", [] (const juce::File& f) { makeMediaDatabase (f); }, false, {} },
        { "zero-byte media.db", [] (const juce::File& f) { f.create(); }, false,
          "media.db is not a readable SQLite database." },
        { "media.db without assets", [] (const juce::File& f) { makeMediaDatabase (f, false); }, false,
          "media.db is missing the media_assets table." },
        { "missing media.db", [] (const juce::File&) {}, false, "media.db is missing." },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // A new name for each case keeps the two missing-file cases truly without a file.
        const auto file = temp.file ("case" + juce::String (++n) + ".db");
        c.make (file);
        juce::String error = "stale";
        const bool ok = c.setValidator ? BackupBundlePackage::validateSetDatabaseFile (file, error)
                                       : BackupBundlePackage::validateMediaDatabaseFile (file, error);
        EXPECT_EQ (ok, c.expected.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
    }
}
} // namespace plinova::test

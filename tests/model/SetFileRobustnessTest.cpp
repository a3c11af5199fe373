// Set files as other processes, other users and damaged rows present them:
// a second instance saving while we load, write-protected files and folders,
// a FIFO under a Set's name, rows a save could not write back, a migration
// that fails part-way and files that are not Sets.

#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <thread>

namespace plinova
{
namespace
{
using test::execSql;
using test::fileBytes;
using test::queryInt;
using test::queryText;

// Reads what a peer prints until the word appears or the peer ends.
bool waitForPeerOutput (juce::ChildProcess& peer, const juce::String& word, juce::String& output)
{
    while (! output.contains (word))
    {
        char c = 0;
        if (peer.readProcessOutput (&c, 1) != 1)
            return false;
        output += c;
    }
    return true;
}

// Runs the Set file peer; as root through setpriv as the user nobody, so the
// file permissions apply as they do to a user. Answers the exit code and the
// output; -1 when the peer could not be started.
struct PeerResult
{
    int exitCode = -1;
    juce::String output;
};

bool canRunAsUser()
{
    return geteuid() != 0 || juce::File ("/usr/bin/setpriv").existsAsFile();
}

// What the peer needs to start as another user, in a folder that user can
// read: a copy of the peer program and of the sanitizer suppression files the
// options name, and those options pointing at the copies. The checkout may lie
// in a folder only root can enter (a clone in root's home, a private temporary
// folder), where the user could neither start the build's peer nor read the
// suppressions (ThreadSanitizer then stops at once, exit code 66).
struct UserPeer
{
    juce::File program;
    juce::StringArray environment; // NAME=value, for env
};

UserPeer copyPeerForUser (const juce::File& folder)
{
    UserPeer peer;
    if (! folder.createDirectory().wasOk() || chmod (folder.getFullPathName().toRawUTF8(), 0755) != 0)
        return peer;
    const auto program = folder.getChildFile ("plinova_setfile_peer");
    if (! juce::File (PLINOVA_SETFILE_PEER).copyFileTo (program) || chmod (program.getFullPathName().toRawUTF8(), 0755) != 0)
        return peer;

    for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS" })
    {
        const char* value = std::getenv (name);
        if (value == nullptr)
            continue;
        auto options = juce::StringArray::fromTokens (value, ":", "");
        for (auto& option : options)
        {
            if (! option.startsWith ("suppressions="))
                continue;
            const juce::File original (option.fromFirstOccurrenceOf ("=", false, false));
            const auto copy = folder.getChildFile (juce::String (name).toLowerCase() + "-" + original.getFileName());
            if (! original.copyFileTo (copy) || chmod (copy.getFullPathName().toRawUTF8(), 0644) != 0)
                return {};
            option = "suppressions=" + copy.getFullPathName();
        }
        peer.environment.add (juce::String (name) + "=" + options.joinIntoString (":"));
    }
    peer.program = program;
    return peer;
}

// A folder the user nobody owns (so the peer can create and chmod its files).
void handToUser (const juce::File& folder)
{
    if (geteuid() == 0)
    {
        ASSERT_EQ (chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class SetFileRobustnessTest : public ::testing::Test
{
protected:
    PeerResult runPeerAsUser (const juce::StringArray& args)
    {
        if (userPeer.program == juce::File())
            userPeer = copyPeerForUser (temp.file ("peer"));
        PeerResult result;
        if (userPeer.program == juce::File())
        {
            result.output = "the peer could not be copied for the user";
            return result;
        }

        juce::StringArray command;
        if (geteuid() == 0)
            command.addArray ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
        command.add ("/usr/bin/env");
        command.addArray (userPeer.environment);
        command.add (userPeer.program.getFullPathName());
        command.addArray (args);

        juce::ChildProcess peer;
        if (! peer.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        result.output = peer.readAllProcessOutput();
        if (peer.waitForProcessToFinish (test::stateWaitMs))
            result.exitCode = (int) peer.getExitCode();
        return result;
    }

    // A Set saved by the user nobody in a folder of its own; answers the file.
    juce::File userSet (const juce::String& folderName)
    {
        const auto folder = temp.file (folderName);
        folder.createDirectory();
        handToUser (folder);
        const auto file = folder.getChildFile ("Show.plinova");
        const auto created = runPeerAsUser ({ "save", file.getFullPathName() });
        EXPECT_EQ (created.exitCode, 0) << created.output;
        return file;
    }

    void saveSet (SetModel& model)
    {
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
        store.close();
    }

    // Where the user nobody reaches it too (the peer runs as that user).
    test::TempFolder temp { test::TempFolder::otherUsersReach };
    juce::File setFile = temp.file ("Show.plinova");
    UserPeer userPeer;
};

// Generation tags of a loaded Set: the display name, every Bank name and
// every cart name must carry the same one, and every cart must belong to a
// loaded Bank.
juce::String mixOfSaves (const SetSnapshot& content)
{
    const auto tag = content.displayName;
    for (const auto& bank : content.banks)
        if (bank.name != tag)
            return "Bank " + bank.name + " in " + tag;
    for (const auto& cart : content.carts)
    {
        if (cart.name != tag)
            return "cart " + cart.name + " in " + tag;
        if (std::none_of (content.banks.begin(), content.banks.end(), [&] (const Bank& b) { return b.id == cart.bankId; }))
            return "cart of Bank " + juce::String (cart.bankId) + " not loaded in " + tag;
    }
    return {};
}

TEST_F (SetFileRobustnessTest, LoadsWhileAnotherProcessSavesNeverMixTwoSaves)
{
    const auto stop = temp.file ("stop");
    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { PLINOVA_SETFILE_PEER, "save-loop", setFile.getFullPathName(), stop.getFullPathName() },
                             juce::ChildProcess::wantStdOut));
    juce::String output;
    ASSERT_TRUE (waitForPeerOutput (peer, "ready", output)) << output;

    SQLiteSetStore reader;
    ASSERT_TRUE (reader.open (setFile, SQLiteSetStore::ReadOnly)) << reader.lastErrorMessage;

    int loads = 0, distinctSaves = 0;
    juce::String lastTag;
    juce::StringArray mixes;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (loads < 4000 && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        SetSnapshot content;
        ASSERT_TRUE (reader.loadSet (content, "main", {})) << reader.lastErrorMessage;
        ++loads;
        if (const auto mix = mixOfSaves (content); mix.isNotEmpty())
            mixes.add (mix);
        if (content.displayName != lastTag)
        {
            ++distinctSaves;
            lastTag = content.displayName;
        }
    }
    reader.close();

    stop.create();
    ASSERT_TRUE (peer.waitForProcessToFinish (30000));
    EXPECT_EQ (peer.getExitCode(), 0u) << peer.readAllProcessOutput();

    // Enough loads to meet many saves, even on a slow sanitized build.
    EXPECT_GE (loads, 200);
    EXPECT_GT (distinctSaves, 20) << "the saves did not overlap the loads";
    EXPECT_TRUE (mixes.isEmpty()) << mixes.size() << " of " << loads << " loads mixed two saves, first: " << mixes[0];
}

TEST_F (SetFileRobustnessTest, WriteProtectedRoundTripAsAUserLeavesTheFileWritable)
{
    if (! canRunAsUser())
        GTEST_SKIP() << "no way to run the peer as a user without root rights (setpriv missing)";

    const auto file = userSet ("user");
    ASSERT_TRUE (file.existsAsFile());
    auto run = [&] (const char* mode) { return runPeerAsUser ({ mode, file.getFullPathName() }); };

    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0444), 0);
    auto readOnly = run ("load-read-only");
    EXPECT_EQ (readOnly.exitCode, 0) << readOnly.output;
    auto refused = run ("save");
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("read-only")) << refused.output;

    // Nothing the read-only opens left behind may be write-protected.
    for (const auto& sibling : { test::walOf (file), test::shmOf (file) })
    {
        if (sibling.exists())
        {
            EXPECT_NE (modeOf (sibling) & 0200, 0u) << sibling.getFileName() << " is write-protected";
        }
    }

    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    auto saved = run ("save");
    EXPECT_EQ (saved.exitCode, 0) << saved.output;
    auto reread = run ("load-read-only");
    EXPECT_EQ (reread.exitCode, 0) << reread.output;
}

TEST_F (SetFileRobustnessTest, SetInAReadOnlyFolderOpensReadOnlyAsAUser)
{
    if (! canRunAsUser())
        GTEST_SKIP() << "no way to run the peer as a user without root rights (setpriv missing)";

    const auto file = userSet ("shared");
    const auto folder = file.getParentDirectory();
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_FALSE (test::walOf (file).exists());

    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    const auto before = fileBytes (file);
    auto loaded = runPeerAsUser ({ "load-read-only", file.getFullPathName() });
    EXPECT_EQ (loaded.exitCode, 0) << loaded.output;
    auto refused = runPeerAsUser ({ "save", file.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_EQ (fileBytes (file), before);
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
}

// An open that blocks on a FIFO blocks until a writer comes: one comes after
// the state deadline, which no refusal needs, so a hang shows up as a
// failure (rescued()) rather than a stuck test.
class FifoRescue
{
public:
    explicit FifoRescue (const juce::File& fifo)
        : watchdog_ ([this, path = fifo.getFullPathName().toStdString()] {
              const auto deadline = juce::Time::getMillisecondCounterHiRes() + test::stateWaitMs;
              while (! finished_.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
                  juce::Thread::sleep (10);
              while (! finished_.load())
              {
                  rescued_ = true;
                  const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                      ::close (fd);
                  juce::Thread::sleep (50);
              }
          })
    {
    }

    // Ends the watch; whether an open had to be rescued.
    bool rescued()
    {
        finished_ = true;
        if (watchdog_.joinable())
            watchdog_.join();
        return rescued_.load();
    }

    ~FifoRescue() { rescued(); }

private:
    std::atomic<bool> finished_ { false }, rescued_ { false };
    std::thread watchdog_;
};

TEST_F (SetFileRobustnessTest, FifoNamedLikeASetIsRefusedAtOnce)
{
    const auto fifo = temp.file ("Pipe.plinova");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    FifoRescue rescue (fifo);

    juce::String error;
    SQLiteSetStore store;
    EXPECT_FALSE (store.open (fifo, SQLiteSetStore::ReadOnly));
    EXPECT_FALSE (store.open (fifo, SQLiteSetStore::ReadWrite));
    SetCartDefaults defaults;
    SetOutputRoutingDefaults routing;
    SetKeyboardOverride keyboard;
    EXPECT_FALSE (SQLiteSetStore::readCartDefaultsFromFile (fifo, defaults, error));
    EXPECT_FALSE (SQLiteSetStore::readOutputRoutingDefaultsFromFile (fifo, routing, error));
    EXPECT_FALSE (SQLiteSetStore::readKeyboardOverrideFromFile (fifo, keyboard, error));
    EXPECT_FALSE (SQLiteSetStore::isFileMarkedDeleted (fifo));
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (fifo), 2);
    juce::String id, fingerprint, name;
    EXPECT_FALSE (SQLiteSetStore::readFileIdentity (fifo, id, fingerprint, name));
    EXPECT_FALSE (SQLiteSetStore::writeDisplayNameToFile (fifo, "x", error, nullptr));

    EXPECT_FALSE (rescue.rescued()) << "an open blocked on the FIFO";
    EXPECT_FALSE (test::walOf (fifo).exists());
}

// SQLite opens more than the Set file itself, by names of its own, after the
// program has looked at the file: a Set kept with a rollback journal (as a
// Set from elsewhere may be) whose journal is a FIFO holds no open, read-only
// or read-write (SQLite's opens go through the program's checked open), and
// the file is left as it was.
TEST_F (SetFileRobustnessTest, AFifoWhereTheSetsJournalWouldBeHoldsNoOpen)
{
    SetModel model;
    model.reset();
    model.setDisplayName ("Beside a FIFO");
    saveSet (model);
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        execSql (db, "PRAGMA journal_mode = DELETE;");
    }
    const auto before = fileBytes (setFile);
    const auto journal = setFile.getSiblingFile (setFile.getFileName() + "-journal");
    ASSERT_EQ (mkfifo (journal.getFullPathName().toRawUTF8(), 0644), 0);
    FifoRescue rescue (journal);

    // Whether a read then fails or not, none waits.
    for (const auto mode : { SQLiteSetStore::ReadOnly, SQLiteSetStore::ReadWrite })
    {
        SQLiteSetStore store;
        SetModel loaded;
        if (store.open (setFile, mode))
            store.loadInto (loaded);
        store.close();
    }
    juce::String id, fingerprint, name;
    SQLiteSetStore::readFileIdentity (setFile, id, fingerprint, name);

    EXPECT_FALSE (rescue.rescued()) << "an open blocked on the FIFO";
    EXPECT_EQ (fileBytes (setFile), before);
}

TEST_F (SetFileRobustnessTest, RowsASaveCouldNotWriteBackAreDroppedOrMendedAtLoad)
{
    SetModel model;
    test::fillFullSet (model, 2, 3);
    saveSet (model);

    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        execSql (db, "PRAGMA foreign_keys = OFF;");
        // A pad of a Bank that does not exist, one with a slot of -1 and one
        // whose id does not fit 32 bits: none of them can be saved back.
        execSql (db, "INSERT INTO carts (id, bank_id, slot, name) VALUES (900, 555, 0, 'orphan');");
        execSql (db, "INSERT INTO carts (id, bank_id, slot, name) VALUES (901, 100, -1, 'negative slot');");
        execSql (db, "INSERT INTO carts (id, bank_id, slot, name) VALUES (1099511627776, 100, 20, 'huge id');");
        // Values out of their range on rows that stay.
        execSql (db, "UPDATE carts SET gain_db = 'loud', trim_start_ms = 1099511627776, trim_end_ms = -77 WHERE id = 1;");
        execSql (db, "UPDATE carts SET gain_db = 1e999, fade_in_ms = -5, peak_db = -1e999 WHERE id = 2;");
        execSql (db, "UPDATE carts SET gain_db = 1e6, slot = 5000 WHERE id = 3;");
    }

    test::LogCapture log;
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    SetModel loaded;
    ASSERT_TRUE (store.loadInto (loaded)) << store.lastErrorMessage;

    EXPECT_EQ (loaded.findCartById (900), nullptr);
    EXPECT_EQ (loaded.findCartById (901), nullptr);
    EXPECT_EQ (loaded.carts.size(), 6u);
    EXPECT_EQ (log.linesStartingWith ("[set-load] dropped cue pad id=900 bank_id=555 slot=0 (its Bank does not exist) in Show.plinova").size(), 1);
    EXPECT_EQ (log.linesStartingWith ("[set-load] dropped cue pad id=901 bank_id=100 slot=-1 (slot out of range)").size(), 1);
    EXPECT_EQ (log.linesStartingWith ("[set-load] dropped cue pad id=1099511627776").size(), 1);

    const auto* first = loaded.findCartById (1);
    const auto* second = loaded.findCartById (2);
    const auto* third = loaded.findCartById (3);
    ASSERT_TRUE (first != nullptr && second != nullptr && third != nullptr);
    EXPECT_EQ (first->gainDb, 0.0f);
    EXPECT_EQ (first->trimStartMs, std::numeric_limits<int32_t>::max());
    EXPECT_EQ (first->trimEndMs, -1);
    EXPECT_EQ (second->gainDb, 0.0f);
    EXPECT_EQ (second->fadeInMs, 0);
    EXPECT_EQ (second->peakDb, 0.0f);
    EXPECT_EQ (third->gainDb, 24.0f);
    EXPECT_EQ (third->slot, 5000); // beyond the grid but storable: kept

    // What loaded saves, also with a NaN gain set by an editor.
    loaded.findCartById (1)->gainDb = std::numeric_limits<float>::quiet_NaN();
    loaded.findCartById (2)->lufsDb = std::numeric_limits<float>::infinity();
    ASSERT_TRUE (store.save (loaded)) << store.lastErrorMessage;
    EXPECT_EQ (queryText (store.db, "SELECT gain_db FROM carts WHERE id = 1;"), "0.0");
    EXPECT_EQ (queryText (store.db, "SELECT lufs_db FROM carts WHERE id = 2;"), "-200.0");
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM carts;"), 6);
    ASSERT_TRUE (store.save (loaded)) << store.lastErrorMessage; // and again: auto-save keeps working
}

TEST_F (SetFileRobustnessTest, MigrationFailingPartWayLeavesTheFileAsItWas)
{
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        execSql (db, SetFileSchema::schemaScript());
        execSql (db, "DROP TABLE deck_queue;"
                     "INSERT INTO meta VALUES ('schema_version', '9');"
                     "PRAGMA user_version = 9;"
                     "INSERT INTO banks (id, idx, name) VALUES (1, 0, 'Old Bank');"
                     // The version 10 step writes values here; with no such column it fails.
                     "DROP TABLE set_settings_kv;"
                     "CREATE TABLE set_settings_kv (set_id TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (set_id, key));");
    }
    ASSERT_FALSE (test::walOf (setFile).exists());
    const auto before = fileBytes (setFile);

    SQLiteSetStore store;
    EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadWrite));
    EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorConnection);
    EXPECT_TRUE (store.lastErrorMessage.contains ("no column named value")) << store.lastErrorMessage;
    EXPECT_FALSE (store.lastErrorMessage.contains ("cannot rollback")) << store.lastErrorMessage;

    EXPECT_EQ (fileBytes (setFile), before);
    SQLiteDatabase check;
    ASSERT_TRUE (check.openReadOnly (setFile));
    EXPECT_EQ (queryText (check, "SELECT value FROM meta WHERE key = 'schema_version';"), "9");
    EXPECT_EQ (queryInt (check, "SELECT count(*) FROM sqlite_master WHERE name = 'deck_queue';"), 0);
}

TEST_F (SetFileRobustnessTest, OpeningAnUpToDateFileWaitsForNoOtherWriter)
{
    SetModel model;
    test::fillFullSet (model, 1, 2);
    saveSet (model);

    SQLiteDatabase other;
    ASSERT_TRUE (other.open (setFile));
    ASSERT_TRUE (other.beginImmediate());

    // The other writer keeps its lock throughout: an open that needed it would
    // wait out the busy timeout and fail.
    SQLiteSetStore store;
    EXPECT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    other.rollback();
}

TEST_F (SetFileRobustnessTest, FilesThatAreNotSetsAreProbedWithoutChangeAndRefused)
{
    // A zero-length file: the probes answer "not a Set" and write nothing.
    const auto empty = temp.file ("Empty.plinova");
    ASSERT_TRUE (empty.create());
    juce::String id, fingerprint, name;
    EXPECT_FALSE (SQLiteSetStore::readFileIdentity (empty, id, fingerprint, name));
    EXPECT_FALSE (SQLiteSetStore::isFileMarkedDeleted (empty));
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (empty), 2);
    EXPECT_EQ (empty.getSize(), 0);
    EXPECT_FALSE (test::walOf (empty).exists());
    EXPECT_FALSE (test::shmOf (empty).exists());

    // Another program's database keeps its own tables only.
    const auto foreign = temp.file ("Other.plinova");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (foreign));
        execSql (db, "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES (1, 9.5);");
    }
    const auto before = fileBytes (foreign);
    EXPECT_FALSE (SQLiteSetStore::readFileIdentity (foreign, id, fingerprint, name));
    SQLiteSetStore store;
    EXPECT_FALSE (store.open (foreign, SQLiteSetStore::ReadWrite));
    EXPECT_EQ (store.lastErrorMessage, "Other.plinova is not a Set file");
    juce::String error, stableId;
    EXPECT_FALSE (SQLiteSetStore::markFileDeleted (foreign, error, stableId));
    EXPECT_EQ (fileBytes (foreign), before);
}
} // namespace
} // namespace plinova

#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace plinova
{
namespace
{
using test::execSql;
using test::queryInt;
using test::queryText;

std::vector<Cart> cartsOf (const SetModel& model)
{
    std::vector<Cart> carts;
    for (const auto& c : model.carts)
        carts.push_back (*c);
    std::sort (carts.begin(), carts.end(), [] (const Cart& a, const Cart& b)
               { return std::tie (a.bankId, a.slot) < std::tie (b.bankId, b.slot); });
    return carts;
}

class SQLiteSetStoreTest : public ::testing::Test
{
protected:
    test::TempFolder temp;
    juce::File setFile = temp.file ("Show.plinova");

    void openStore (SQLiteSetStore& store, int mode = SQLiteSetStore::ReadWrite)
    {
        ASSERT_TRUE (store.open (setFile, mode)) << store.lastErrorMessage;
    }
};

TEST_F (SQLiteSetStoreTest, SaveThenLoadGivesBackTheSameSet)
{
    SetModel saved;
    test::fillFullSet (saved, 3, 5);
    saved.nameChanged = true;

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    ASSERT_TRUE (store.save (saved)) << store.lastErrorMessage;

    // The save stamped the identity into the model.
    EXPECT_FALSE (saved.nameChanged);
    EXPECT_TRUE (juce::Uuid (saved.stableSetId).toDashedString() == saved.stableSetId);
    EXPECT_EQ (saved.contentFingerprint, saved.computeContentFingerprint());
    EXPECT_TRUE (saved.lastFingerprintedAt.isNotEmpty());
    for (const auto& bank : saved.banks)
    {
        EXPECT_EQ (bank.stableBankId.length(), 36);
        EXPECT_EQ (bank.bankFingerprint, saved.computeBankFingerprint (bank));
        EXPECT_EQ (bank.lastFingerprintedAt, saved.lastFingerprintedAt);
    }
    EXPECT_EQ (queryText (store.db, "SELECT content_fingerprint FROM sets WHERE id='main';"), saved.computeContentFingerprint());
    store.close();

    SQLiteSetStore reader;
    ASSERT_TRUE (reader.open (setFile, SQLiteSetStore::ReadOnly));
    SetModel loaded;
    loaded.setDisplayName ("something else");
    ASSERT_TRUE (reader.loadInto (loaded)) << reader.lastErrorMessage;

    EXPECT_EQ (loaded.banks, saved.banks);
    EXPECT_EQ (cartsOf (loaded), cartsOf (saved));
    EXPECT_EQ (loaded.cartDefaults, saved.cartDefaults);
    EXPECT_EQ (loaded.routing, saved.routing);
    EXPECT_EQ (loaded.keyboard, saved.keyboard);
    EXPECT_EQ (loaded.stableSetId, saved.stableSetId);
    EXPECT_EQ (loaded.contentFingerprint, saved.contentFingerprint);
    EXPECT_EQ (loaded.lastFingerprintedAt, saved.lastFingerprintedAt);
    EXPECT_EQ (loaded.sourcePackageId, "pkg-set");
    EXPECT_EQ (loaded.displayName, "Full Show");
    EXPECT_FALSE (loaded.nameChanged);
    EXPECT_EQ (loaded.computeContentFingerprint(), saved.contentFingerprint);
    EXPECT_EQ (loaded.nextCartId, 16);
}

TEST_F (SQLiteSetStoreTest, SaveRewritesRowsAndKeepsTheStoredName)
{
    SQLiteSetStore store;
    openStore (store);
    SetModel model;
    test::fillFullSet (model, 4, 3);
    ASSERT_TRUE (store.save (model));
    const auto stableId = model.stableSetId;
    const auto createdAt = queryText (store.db, "SELECT created_at FROM sets;");

    // Fewer carts, no display name: rows follow the model, the name stays.
    model.removeCart (0, 0);
    model.displayName = {};
    model.setCartDefaults ({ 1, 1, 1 });
    ASSERT_TRUE (store.save (model));
    EXPECT_EQ (model.stableSetId, stableId); // only missing ids are stamped
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM carts;"), 11);
    EXPECT_EQ (queryText (store.db, "SELECT name FROM sets;"), "Full Show");
    EXPECT_EQ (queryText (store.db, "SELECT created_at FROM sets;"), createdAt);
    EXPECT_EQ (queryText (store.db, "SELECT default_cart_play_mode || default_cart_behavior || default_cart_concurrency FROM set_settings;"),
               "pianoloopedsingle");
    // The loop column mirrors a looped behaviour override.
    model.findCart (1, 0)->playback.behaviorState = SettingState::override;
    model.findCart (1, 0)->playback.behaviorOverride = CartBehavior::looped;
    ASSERT_TRUE (store.save (model));
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM carts WHERE loop = 1;"), 1);
    // Settings rows are updated in place, never duplicated.
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM set_settings_kv WHERE key LIKE 'routing.%' OR key LIKE 'hotkeys.%';"), 4);
    EXPECT_EQ (queryText (store.db, "SELECT value FROM set_settings_kv WHERE key='hotkeys.custom_layout';"), "layout:custom;F1=bank1");
}

TEST_F (SQLiteSetStoreTest, FailingInsertRollsTheWholeSaveBack)
{
    SQLiteSetStore store;
    openStore (store);
    SetModel model;
    test::fillFullSet (model, 4, 6);
    ASSERT_TRUE (store.save (model));
    const auto storedFingerprint = model.contentFingerprint;
    const auto storedTime = model.lastFingerprintedAt;
    const auto storedBanks = model.banks;

    // A change, then a cart that names no Bank: the insert fails.
    model.renameBank (0, "Renamed");
    model.banks.push_back (makeDefaultBank (4, 999)); // a Bank without a stable id yet
    auto* orphan = model.getOrCreateCart (1, 20);
    orphan->bankId = 12345;
    EXPECT_FALSE (store.save (model));
    EXPECT_TRUE (store.lastErrorMessage.contains ("cue pad")) << store.lastErrorMessage;

    // The model still reads as modified since the last successful save.
    EXPECT_EQ (model.contentFingerprint, storedFingerprint);
    EXPECT_EQ (model.lastFingerprintedAt, storedTime);
    EXPECT_TRUE (model.banks.back().stableBankId.isEmpty());
    EXPECT_NE (model.computeContentFingerprint(), model.contentFingerprint);

    // The file holds exactly the previous save.
    store.close();
    SQLiteSetStore reader;
    openStore (reader, SQLiteSetStore::ReadOnly);
    SetModel loaded;
    ASSERT_TRUE (reader.loadInto (loaded));
    EXPECT_EQ (loaded.banks, storedBanks);
    EXPECT_EQ (loaded.carts.size(), 24u);
    EXPECT_EQ (loaded.contentFingerprint, storedFingerprint);
    EXPECT_EQ (loaded.computeContentFingerprint(), storedFingerprint);
}

// A save whose rows the file does not keep (here a trigger of the test's own
// connection deletes every pad of the second column as it is written) says
// so and fails; the file keeps the previous save.
TEST_F (SQLiteSetStoreTest, ASaveThatKeepsFewerRowsThanItWroteFails)
{
    SQLiteSetStore store;
    openStore (store);
    SetModel model;
    test::fillFullSet (model, 2, 3);
    ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    const auto storedFingerprint = model.contentFingerprint;

    ASSERT_TRUE (store.db.setTriggersEnabled (true));
    execSql (store.db, "CREATE TEMP TRIGGER lose AFTER INSERT ON carts WHEN NEW.slot = 1"
                       " BEGIN DELETE FROM carts WHERE id = NEW.id; END;");
    model.renameBank (0, "Renamed");
    EXPECT_FALSE (store.save (model));
    EXPECT_EQ (store.lastErrorMessage,
               "Could not save Show.plinova: the file kept 2 of 2 Banks and 4 of 6 cue pads written; nothing was saved");
    EXPECT_EQ (model.contentFingerprint, storedFingerprint);
    store.close();

    SQLiteSetStore reader;
    openStore (reader, SQLiteSetStore::ReadOnly);
    SetModel loaded;
    ASSERT_TRUE (reader.loadInto (loaded));
    EXPECT_EQ (loaded.carts.size(), 6u);
    EXPECT_EQ (loaded.contentFingerprint, storedFingerprint);
}

// The SQL that sets the first pad's notes to `bytes` letters.
juce::String notesOfLength (int bytes)
{
    return "UPDATE carts SET notes = substr(replace(hex(zeroblob(" + juce::String (bytes / 2 + 1)
           + ")), '0', 'n'), 1, " + juce::String (bytes) + ") WHERE slot = 0;";
}

// The longest notes the first pad's row can hold under the program's limit,
// as SQLite itself answers: its record (every column with a header) must fit
// in SQLiteDatabase::maxValueBytes. Asked on a copy in memory.
int longestNotesThatFit (const juce::File& setFile)
{
    SQLiteDatabase copy, source;
    EXPECT_TRUE (copy.openInMemory() && source.openReadOnly (setFile));
    auto* backup = sqlite3_backup_init (copy.handle(), "main", source.handle(), "main");
    EXPECT_NE (backup, nullptr);
    sqlite3_backup_step (backup, -1);
    EXPECT_EQ (sqlite3_backup_finish (backup), SQLITE_OK);

    // Any text of that many bytes takes the same room: one of NUL bytes is quick to make.
    const auto notesOfBytes = [] (int bytes) {
        return "UPDATE carts SET notes = CAST(zeroblob(" + juce::String (bytes) + ") AS TEXT) WHERE slot = 0;";
    };
    int fits = SQLiteDatabase::maxValueBytes - 4096, tooLong = SQLiteDatabase::maxValueBytes;
    EXPECT_TRUE (copy.exec (notesOfBytes (fits)));
    while (tooLong - fits > 1)
    {
        const auto bytes = fits + (tooLong - fits) / 2;
        const bool written = copy.exec ("SAVEPOINT probe; " + notesOfBytes (bytes));
        EXPECT_TRUE (copy.exec ("ROLLBACK TO probe; RELEASE probe;"));
        (written ? fits : tooLong) = bytes;
    }
    return fits;
}

int longestNotesIn (const SetModel& model)
{
    int longest = 0;
    for (const auto& cart : model.carts)
        longest = juce::jmax (longest, (int) cart->notes.getNumBytesAsUTF8());
    return longest;
}

// A row no save can write back (its record larger than
// SQLiteDatabase::maxValueBytes): the read-write open names its largest value
// and leaves the file as it is; a read-only open shows the Set. The longest
// notes that fit open for writing and save; one byte more does not.
TEST_F (SQLiteSetStoreTest, AValueTooLargeToSaveIsNamedWhenTheSetIsOpenedForWriting)
{
    const auto writeSet = [this] {
        setFile.deleteFile();
        SQLiteSetStore store;
        openStore (store);
        SetModel model;
        test::fillFullSet (model, 1, 2);
        ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    };
    writeSet();
    const auto longest = longestNotesThatFit (setFile);
    ASSERT_GT (longest, SQLiteDatabase::maxValueBytes - 1024);

    const struct
    {
        int bytes;
        bool writable;
    } cases[] = { { SQLiteDatabase::maxValueBytes - 1024 * 1024, true },
                  { longest, true },
                  { longest + 1, false },
                  { SQLiteDatabase::maxValueBytes, false },
                  { SQLiteDatabase::maxValueBytes + 1, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        writeSet();
        {
            // Another program's connection, without the program's limit.
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (setFile));
            sqlite3_limit (db.handle(), SQLITE_LIMIT_LENGTH, 4 * SQLiteDatabase::maxValueBytes);
            execSql (db, notesOfLength (c.bytes));
        }
        const auto before = test::fileBytes (setFile);

        SQLiteSetStore store;
        EXPECT_EQ (store.open (setFile, SQLiteSetStore::ReadWrite), c.writable) << store.lastErrorMessage;
        if (c.writable)
        {
            SetModel model;
            ASSERT_TRUE (store.loadInto (model));
            ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
            store.close();
            openStore (store, SQLiteSetStore::ReadOnly);
            SetModel reloaded;
            ASSERT_TRUE (store.loadInto (reloaded)) << store.lastErrorMessage;
            EXPECT_EQ (longestNotesIn (reloaded), c.bytes);
            continue;
        }
        EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorTooLargeToSave);
        EXPECT_TRUE (test::fileBytes (setFile) == before);
        if (c.bytes > SQLiteDatabase::maxValueBytes)
        {
            // Past the limit the value cannot even be read.
            EXPECT_EQ (store.lastErrorMessage, "Show.plinova holds a value of more than "
                                                   + juce::String (SQLiteDatabase::maxValueBytes)
                                                   + " bytes in table \"carts\", more than Plinova can save in one row "
                                                     "(32 MiB); open it read-only instead");
            continue;
        }
        EXPECT_EQ (store.lastErrorMessage, "Show.plinova holds a value of " + juce::String (c.bytes)
                                               + " bytes in column \"notes\" of table \"carts\", more than Plinova can "
                                                 "save in one row (32 MiB); open it read-only instead");

        openStore (store, SQLiteSetStore::ReadOnly);
        SetModel model;
        ASSERT_TRUE (store.loadInto (model)) << store.lastErrorMessage;
        EXPECT_EQ (longestNotesIn (model), c.bytes);
    }
}

TEST_F (SQLiteSetStoreTest, ReadOnlyStoreNeverWrites)
{
    {
        SQLiteSetStore store;
        openStore (store);
        SetModel model;
        test::fillFullSet (model, 1, 1);
        ASSERT_TRUE (store.save (model));
    }
    const auto before = test::fileBytes (setFile);

    SQLiteSetStore store;
    openStore (store, SQLiteSetStore::ReadOnly);
    EXPECT_EQ (store.openMode, 1);
    EXPECT_EQ (store.schemaVersion, 17);
    SetModel model;
    test::fillFullSet (model, 2, 2);
    EXPECT_FALSE (store.save (model));
    EXPECT_TRUE (model.stableSetId.isEmpty());
    EXPECT_FALSE (store.saveCueUsage ({ { "b", 1, "t", 1, 1.0, "" } }));
    EXPECT_FALSE (store.saveDeckQueue ({}));
    juce::String error;
    EXPECT_FALSE (store.setDisplayName ("main", "x", error));
    EXPECT_EQ (error, "Set is read-only");
    store.close();
    EXPECT_EQ (test::fileBytes (setFile), before);
}

TEST_F (SQLiteSetStoreTest, FileWithoutBanksAppliesIdentityButNotContent)
{
    SQLiteSetStore store;
    openStore (store);
    execSql (store.db, "UPDATE sets SET name='Named', stable_set_id='sid' WHERE id='main';");
    execSql (store.db, "UPDATE set_settings SET default_cart_play_mode='toggle';");

    SetSnapshot snapshot;
    ASSERT_TRUE (store.loadSet (snapshot, "main", {}));
    EXPECT_FALSE (snapshot.ok);
    EXPECT_TRUE (snapshot.hasIdentity);
    EXPECT_TRUE (snapshot.hasCartDefaults);

    SetModel model;
    test::fillFullSet (model, 1, 2);
    model.displayName = {};
    EXPECT_FALSE (store.loadInto (model));
    EXPECT_EQ (model.displayName, "Named");
    EXPECT_EQ (model.stableSetId, "sid");
    EXPECT_EQ (model.cartDefaults.playMode, CartPlayMode::toggle);
    EXPECT_EQ (model.carts.size(), 2u); // content untouched
}

TEST_F (SQLiteSetStoreTest, LoadStopsAtTheCancellationCheck)
{
    {
        SQLiteSetStore store;
        openStore (store);
        SetModel model;
        test::fillFullSet (model, 2, 10);
        ASSERT_TRUE (store.save (model));
    }
    SQLiteSetStore store;
    openStore (store, SQLiteSetStore::ReadOnly);

    int checks = 0;
    SetSnapshot snapshot;
    // 1 check before anything, 2 before the Bank rows, then cart rows: stop at the 5th cart.
    EXPECT_FALSE (store.loadSet (snapshot, "main", [&] { return ++checks > 8; }));
    EXPECT_FALSE (snapshot.ok);
    EXPECT_EQ (snapshot.carts.size(), 4u);

    // 1 + 3 Bank steps + 21 cart steps: the 26th check is the one after the last cart.
    checks = 0;
    EXPECT_FALSE (store.loadSet (snapshot, "main", [&] { return ++checks > 25; }));
    EXPECT_EQ (snapshot.carts.size(), 20u);
    EXPECT_FALSE (snapshot.ok);
    checks = 0;
    EXPECT_TRUE (store.loadSet (snapshot, "main", [&] { return ++checks > 26; }));
    EXPECT_TRUE (snapshot.ok);
    EXPECT_EQ (store.lastErrorMessage, "");
}

TEST_F (SQLiteSetStoreTest, CueUsageIsKeyedByStableBankAndSlot)
{
    SQLiteSetStore store;
    openStore (store);
    std::vector<CueUsageRow> rows {
        { "bank-a", 0, "Intro", 3, 2.5, "20260101T120000Z" },
        { "", 1, "No bank", 1, 1.0, "" },
        { "bank-b", 7, "Sting", 1, 0.5, "" },
    };
    ASSERT_TRUE (store.saveCueUsage (rows));
    ASSERT_TRUE (store.saveCueUsage ({ { "bank-a", 0, "Intro", 4, 3.0, "20260102T120000Z" } }));
    EXPECT_TRUE (store.saveCueUsage ({}));

    std::vector<CueUsageRow> loaded;
    ASSERT_TRUE (store.loadCueUsage (loaded));
    std::sort (loaded.begin(), loaded.end(), [] (auto& a, auto& b) { return a.stableBankId < b.stableBankId; });
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0], (CueUsageRow { "bank-a", 0, "Intro", 4, 3.0, "20260102T120000Z" }));
    EXPECT_EQ (loaded[1], rows[2]);

    // Usage is no Set content: a save keeps it and its fingerprint ignores it.
    SetModel model;
    test::fillFullSet (model, 1, 1);
    ASSERT_TRUE (store.save (model));
    ASSERT_TRUE (store.loadCueUsage (loaded));
    EXPECT_EQ (loaded.size(), 2u);
    SetSnapshot snapshot;
    ASSERT_TRUE (store.loadSet (snapshot, "main", {}));
    EXPECT_EQ (snapshot.cueUsage.size(), 2u);
}

TEST_F (SQLiteSetStoreTest, CueUsageSaveReportsAFailedWrite)
{
    SQLiteSetStore store;
    openStore (store);
    // A trigger that refuses one row stands in for a write that fails half-way.
    ASSERT_TRUE (store.db.setTriggersEnabled (true));
    execSql (store.db, "CREATE TRIGGER refuse BEFORE INSERT ON cue_usage WHEN NEW.slot = 99 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE (store.saveCueUsage ({ { "bank-a", 1, "ok", 1, 1.0, "" }, { "bank-a", 99, "bad", 1, 1.0, "" } }));
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM cue_usage;"), 0); // all or nothing

    // A usage write while another writer holds the file fails (no silent loss).
    execSql (store.db, "DROP TRIGGER refuse;");
    SQLiteDatabase other;
    ASSERT_TRUE (other.open (setFile));
    ASSERT_TRUE (other.exec ("BEGIN IMMEDIATE; INSERT INTO meta VALUES ('x', 'y');"));
    execSql (store.db, "PRAGMA busy_timeout = 50;");
    EXPECT_FALSE (store.saveCueUsage ({ { "bank-a", 1, "ok", 1, 1.0, "" } }));
    ASSERT_TRUE (other.rollback());
    EXPECT_TRUE (store.saveCueUsage ({ { "bank-a", 1, "ok", 1, 1.0, "" } }));
    EXPECT_EQ (queryInt (store.db, "SELECT count(*) FROM cue_usage;"), 1);
}

TEST_F (SQLiteSetStoreTest, MetaKeysDeckQueueAndDisplayName)
{
    SQLiteSetStore store;
    openStore (store);
    EXPECT_EQ (store.getMeta ("session.active_bank", "0"), "0");
    EXPECT_TRUE (store.setMeta ("session.active_bank", "3"));
    EXPECT_EQ (store.getMeta ("session.active_bank", "0"), "3");
    EXPECT_TRUE (store.deleteMeta ("session.active_bank"));
    EXPECT_EQ (store.getMeta ("session.active_bank", "none"), "none");
    EXPECT_EQ (store.getMeta ("schema_version", ""), "17");

    ASSERT_TRUE (store.saveDeckQueue ({ { 5, "a1", "One", 1000 }, { 6, "", "skip", 0 }, { 9, "a2", "Two", 2000 } }));
    std::vector<DeckQueueRow> queue;
    ASSERT_TRUE (store.loadDeckQueue (queue));
    ASSERT_EQ (queue.size(), 2u);
    EXPECT_EQ (queue[0], (DeckQueueRow { 0, "a1", "One", 1000 }));
    EXPECT_EQ (queue[1], (DeckQueueRow { 1, "a2", "Two", 2000 }));

    juce::String error;
    ASSERT_TRUE (store.setDisplayName ("", "New Name", error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (queryText (store.db, "SELECT name FROM sets WHERE id='main';"), "New Name");

    SQLiteSetStore closed;
    EXPECT_FALSE (closed.setDisplayName ("main", "x", error));
    EXPECT_EQ (error, "Set store is not open");
    EXPECT_EQ (closed.getMeta ("k", "fallback"), "fallback");
    EXPECT_FALSE (closed.setMeta ("k", "v"));
    SetModel model;
    EXPECT_FALSE (closed.save (model));
    SetSnapshot snapshot;
    EXPECT_FALSE (closed.loadSet (snapshot, "main", {}));
}

TEST_F (SQLiteSetStoreTest, ClosingTheLastConnectionLeavesNoSiblings)
{
    SQLiteSetStore store;
    openStore (store);
    SetModel model;
    test::fillFullSet (model, 1, 3);
    ASSERT_TRUE (store.save (model));
    EXPECT_TRUE (test::walOf (setFile).exists());

    {
        // While the loader's read-only store is open, the siblings stay.
        SQLiteSetStore loader;
        ASSERT_TRUE (loader.open (setFile, SQLiteSetStore::ReadOnly));
        store.close();
        EXPECT_EQ (store.file, juce::File());
        EXPECT_TRUE (test::walOf (setFile).exists());
        EXPECT_TRUE (test::shmOf (setFile).exists());
        SetModel loaded;
        ASSERT_TRUE (loader.loadInto (loaded));
        EXPECT_EQ (loaded.carts.size(), 3u);
    }

    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    store.close();
    EXPECT_FALSE (test::walOf (setFile).exists());
    EXPECT_FALSE (test::shmOf (setFile).exists());

    // Everything committed is in the main file itself.
    SQLiteSetStore reader;
    ASSERT_TRUE (reader.open (setFile, SQLiteSetStore::ReadOnly));
    SetModel loaded;
    ASSERT_TRUE (reader.loadInto (loaded));
    EXPECT_EQ (loaded.contentFingerprint, model.contentFingerprint);
}
// A reader looking at the Sets folder may have a Set file open at the moment
// its writer closes it. The writer's close is then not the file's last, and
// SQLite would leave the content in the -wal; the closed file itself must hold
// it all, as a copy of the .plinova file alone (to take a show elsewhere)
// shows.
class SetClosedBesideAReader : public SQLiteSetStoreTest
{
protected:
    // What the file alone holds: its bytes copied to a new folder without
    // its siblings, then loaded (why not, when it is no readable Set).
    juce::String fingerprintOfTheFileAlone (const juce::File& file)
    {
        const auto copy = temp.file ("copied-" + juce::String (++copies) + "/" + file.getFileName());
        copy.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.copyFileTo (copy));
        SQLiteSetStore store;
        SetModel loaded;
        if (! store.open (copy, SQLiteSetStore::ReadOnly) || ! store.loadInto (loaded))
            return "unreadable: " + store.lastErrorMessage;
        return loaded.contentFingerprint;
    }

    // A writer that has saved a full Set to the file and keeps it open.
    static void openAndSave (SQLiteSetStore& writer, const juce::File& file, SetModel& model)
    {
        test::fillFullSet (model, 2, 4);
        ASSERT_TRUE (writer.open (file, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (writer.save (model)) << writer.lastErrorMessage;
    }

    static void secondSave (SQLiteSetStore& writer, SetModel& model)
    {
        ASSERT_TRUE (model.renameBank (0, "Changed after the reader began"));
        ASSERT_TRUE (writer.save (model)) << writer.lastErrorMessage;
    }

    int copies = 0;
};

TEST_F (SetClosedBesideAReader, AReaderThatOnlyHasTheFileOpen)
{
    const auto file = temp.file ("Open.plinova");
    SetModel model;
    SQLiteSetStore writer;
    ASSERT_NO_FATAL_FAILURE (openAndSave (writer, file, model));

    SQLiteDatabase reader;
    ASSERT_TRUE (reader.openReadOnly (file));
    EXPECT_EQ (queryInt (reader, "SELECT count(*) FROM carts;"), 8);
    writer.close();

    EXPECT_EQ (fingerprintOfTheFileAlone (file), model.contentFingerprint);
}

// The reader sits in a read transaction begun before the last save, which
// holds that save's pages back; it ends while the close waits for it (the
// close holds the file's write lock then: a probe cannot begin a write).
TEST_F (SetClosedBesideAReader, AReaderInAReadTransactionThatEndsWithinTheWait)
{
    const auto file = temp.file ("Reading.plinova");
    SetModel model;
    SQLiteSetStore writer;
    ASSERT_NO_FATAL_FAILURE (openAndSave (writer, file, model));

    std::atomic<bool> reading { false }, closing { false }, sawTheCloseWait { false };
    std::thread readerThread ([&] {
        SQLiteDatabase reader, probe;
        const bool began = reader.openReadOnly (file) && reader.exec ("BEGIN;")
                           && reader.exec ("SELECT count(*) FROM carts;") && probe.open (file);
        EXPECT_TRUE (began);
        if (probe.isOpen())
            sqlite3_busy_timeout (probe.handle(), 0);
        reading = true;
        if (began)
        {
            test::pollUntil ([&] { return closing.load(); });
            sawTheCloseWait = test::pollUntil ([&] {
                if (! probe.exec ("BEGIN IMMEDIATE;"))
                    return true;
                probe.exec ("ROLLBACK;");
                return false;
            });
        }
        reader.exec ("COMMIT;");
    });

    EXPECT_TRUE (test::pollUntil ([&] { return reading.load(); }));
    secondSave (writer, model);
    closing = true;
    writer.close();
    readerThread.join();

    EXPECT_TRUE (sawTheCloseWait.load());
    EXPECT_EQ (fingerprintOfTheFileAlone (file), model.contentFingerprint);
    EXPECT_EQ (test::walOf (file).getSize(), 0) << "the log was emptied";
}

// A reader that stays in its transaction longer than the busy timeout: the
// close gives up after that wait and says so in the log. Nothing is lost: the
// file with its log still reads the last save, and the next writer's close
// folds it in.
TEST_F (SetClosedBesideAReader, AReaderThatOutlastsTheWaitIsLogged)
{
    test::LogCapture log;
    const auto file = temp.file ("Held.plinova");
    SetModel model;
    SQLiteSetStore writer;
    ASSERT_NO_FATAL_FAILURE (openAndSave (writer, file, model));

    auto fingerprintWithItsLog = [&] {
        SQLiteSetStore store;
        SetModel loaded;
        return store.open (file, SQLiteSetStore::ReadOnly) && store.loadInto (loaded) ? loaded.contentFingerprint
                                                                                      : "unreadable: " + store.lastErrorMessage;
    };

    {
        SQLiteDatabase reader;
        ASSERT_TRUE (reader.openReadOnly (file));
        ASSERT_TRUE (reader.exec ("BEGIN;"));
        ASSERT_TRUE (reader.exec ("SELECT count(*) FROM carts;"));
        secondSave (writer, model);
        writer.close();
        EXPECT_FALSE (writer.isOpen());
        const auto lines = log.linesStartingWith ("[db-close] file=Held.plinova closed with part of its content still in its -wal: ");
        ASSERT_EQ (lines.size(), 1) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (lines[0].endsWith (" log pages copied (database is locked)")) << lines[0];
        EXPECT_EQ (fingerprintWithItsLog(), model.contentFingerprint);
        EXPECT_TRUE (reader.exec ("COMMIT;"));
    }

    ASSERT_TRUE (writer.open (file, SQLiteSetStore::ReadWrite));
    writer.close();
    EXPECT_EQ (log.linesStartingWith ("[db-close] ").size(), 1);
    EXPECT_EQ (fingerprintOfTheFileAlone (file), model.contentFingerprint);
}
} // namespace
} // namespace plinova

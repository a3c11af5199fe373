#include "model/SQLiteSetStore.h"
#include "model/SetLoader.h"
#include "model/SetModel.h"
#include "model/SQLiteDatabase.h"

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace plinova
{
namespace
{
using test::execSql;
using test::fileBytes;
using test::queryInt;

// A saved, closed Set file of several pages, and ways of damaging it.
class SetFileBadInputTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        SetModel model;
        test::fillFullSet (model, 10, 24);
        model.findCart (9, 12)->name = "CART-PAGE-MARKER";
        model.banks[5].name = "BANK-PAGE-MARKER";
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (model));
        savedFingerprint = model.contentFingerprint;
        store.close();
        ASSERT_FALSE (test::walOf (setFile).exists());
    }

    // Zeroes the b-tree header of the page that holds the marker text.
    void breakPageHolding (const juce::String& marker)
    {
        auto bytes = fileBytes (setFile);
        const auto data = static_cast<char*> (bytes.getData());
        const juce::String needle (marker);
        size_t offset = 0;
        bool found = false;
        for (; offset + (size_t) needle.length() <= bytes.getSize(); ++offset)
            if (std::memcmp (data + offset, needle.toRawUTF8(), (size_t) needle.length()) == 0)
            {
                found = true;
                break;
            }
        ASSERT_TRUE (found) << marker;
        const size_t pageStart = offset / 4096 * 4096;
        ASSERT_GT (pageStart, 0u);
        std::memset (data + pageStart, 0, 12);
        ASSERT_TRUE (setFile.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Where the user nobody reaches it too (a test opens the Set as that user).
    test::TempFolder temp { test::TempFolder::otherUsersReach };
    juce::File setFile = temp.file ("Show.plinova");
    juce::String savedFingerprint;
};

TEST_F (SetFileBadInputTest, DamagedFilesAreRefusedAndLeftAsTheyAre)
{
    struct Case
    {
        const char* name;
        std::function<void (SetFileBadInputTest&)> damage;
        const char* loadError; // the read-only load's error, when the read-only open succeeds
        const char* reason;    // what SQLite says is wrong, in the refusal's brackets
    };
    const Case cases[] = {
        { "not a database", [] (SetFileBadInputTest& t) { t.setFile.replaceWithText (juce::String::repeatedString ("plain text, no database. ", 400)); },
          nullptr, "(file is not a database)" },
        { "truncated", [] (SetFileBadInputTest& t)
          {
              auto bytes = fileBytes (t.setFile);
              t.setFile.replaceWithData (bytes.getData(), bytes.getSize() / 2);
          }, nullptr, "(database disk image is malformed" },
        { "cart page corrupt", [] (SetFileBadInputTest& t) { t.breakPageHolding ("CART-PAGE-MARKER"); },
          "Could not read the cue pads of Show.plinova", "(database disk image is malformed: " },
        { "bank page corrupt", [] (SetFileBadInputTest& t) { t.breakPageHolding ("BANK-PAGE-MARKER"); },
          "Could not read the Banks of Show.plinova", "(database disk image is malformed: " },
        { "schema corrupt", [] (SetFileBadInputTest& t)
          {
              sqlite3* db = nullptr;
              ASSERT_EQ (sqlite3_open (t.setFile.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
              EXPECT_EQ (sqlite3_exec (db, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE carts (' "
                                           "WHERE name = 'carts'; PRAGMA writable_schema = OFF;", nullptr, nullptr, nullptr),
                         SQLITE_OK) << sqlite3_errmsg (db);
              sqlite3_close (db);
          }, nullptr, "(malformed database schema (carts)" },
    };

    const auto pristine = fileBytes (setFile);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setFile.replaceWithData (pristine.getData(), pristine.getSize());
        c.damage (*this);
        const auto damaged = fileBytes (setFile);

        SQLiteSetStore store;
        EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadWrite));
        EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorConnection);
        EXPECT_TRUE (store.lastErrorMessage.startsWith ("Show.plinova is damaged or is not a Set file " + juce::String (c.reason)))
            << store.lastErrorMessage;
        // SQLite's reason, not the heading of its check's report.
        EXPECT_FALSE (store.lastErrorMessage.contains ("***")) << store.lastErrorMessage;
        EXPECT_FALSE (store.isOpen());

        // The loader's read-only path: either the open or the load fails,
        // and a load that stops on a damaged page never reads as complete.
        const bool openedReadOnly = store.open (setFile, SQLiteSetStore::ReadOnly);
        if (c.loadError != nullptr)
        {
            EXPECT_TRUE (openedReadOnly);
        }
        if (openedReadOnly)
        {
            SetSnapshot snapshot;
            EXPECT_FALSE (store.loadSet (snapshot, "main", {}));
            EXPECT_FALSE (snapshot.ok);
            EXPECT_TRUE (store.lastErrorMessage.startsWith (c.loadError != nullptr ? c.loadError : "Could not read ")) << store.lastErrorMessage;
            SetModel model;
            EXPECT_FALSE (store.loadInto (model));
            EXPECT_EQ (model.banks.size(), 4u);
            store.close();
        }

        EXPECT_EQ (fileBytes (setFile), damaged);
    }
}

TEST_F (SetFileBadInputTest, SaveWhileAnotherWriterHoldsTheFileFailsAfterTheBusyTimeout)
{
    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    model.renameBank (0, "Changed while locked");

    SQLiteDatabase otherWriter;
    ASSERT_TRUE (otherWriter.open (setFile));
    ASSERT_TRUE (otherWriter.beginImmediate());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (store.save (model));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 2500.0);
    EXPECT_TRUE (store.lastErrorMessage.containsIgnoreCase ("locked")) << store.lastErrorMessage;
    EXPECT_EQ (model.contentFingerprint, savedFingerprint); // still reads as modified

    ASSERT_TRUE (otherWriter.rollback());
    SetModel reread;
    ASSERT_TRUE (store.loadInto (reread));
    EXPECT_EQ (reread.banks[0].name, "Bank \"0\" 'quoted'");
    EXPECT_EQ (reread.computeContentFingerprint(), savedFingerprint);

    // Once the other writer is gone the same save goes through.
    EXPECT_TRUE (store.save (model));
}

// Tries a read-write open of `file` as a user without write permission on it
// (in a child process that drops root's rights when the tests run as root).
// Answers 0 for a clean read-only refusal, 1 when the open succeeded, 2 otherwise.
int readWriteOpenWithoutPermission (const juce::File& file)
{
    auto attempt = [&file]
    {
        SQLiteSetStore store;
        if (store.open (file, SQLiteSetStore::ReadWrite))
            return 1;
        return (store.lastError == SQLiteSetStore::openErrorConnection && store.lastErrorMessage.contains ("read-only")) ? 0 : 2;
    };

    if (geteuid() != 0)
        return attempt();

    const pid_t pid = fork();
    if (pid == 0)
    {
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (3);
        _exit (attempt());
    }
    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 4;
}

TEST_F (SetFileBadInputTest, WriteProtectedFileIsRefusedReadWriteAndOpensReadOnly)
{
    ASSERT_EQ (chmod (temp.path().getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (chmod (setFile.getFullPathName().toRawUTF8(), 0444), 0);
    const auto before = fileBytes (setFile);

    EXPECT_EQ (readWriteOpenWithoutPermission (setFile), 0);

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    EXPECT_EQ (model.contentFingerprint, savedFingerprint);
    store.close();
    EXPECT_EQ (fileBytes (setFile), before);
}

// Files of another kind under a Set's name: every read-write operation refuses
// them, and the refusal leaves every byte as it was (no switch to WAL, no
// schema written into an empty file).
TEST_F (SetFileBadInputTest, FilesOfAnotherKindAreRefusedUnchanged)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        const char* openError;
    };
    const Case cases[] = {
        { "another program's database",
          [] (const juce::File& f)
          {
              SQLiteDatabase other;
              ASSERT_TRUE (other.open (f));
              ASSERT_TRUE (other.exec ("PRAGMA journal_mode = DELETE; CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL);"
                                       " INSERT INTO invoices (total) VALUES (12.5);"));
              other.close();
          },
          "x.plinova is not a Set file" },
        { "zero-length file", [] (const juce::File& f) { ASSERT_TRUE (f.create().wasOk()); },
          "x.plinova is not a Set file (the file is empty)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file ("x.plinova");
        file.deleteFile();
        c.make (file);
        ASSERT_TRUE (file.existsAsFile());
        ASSERT_FALSE (test::walOf (file).exists());
        const auto before = fileBytes (file);

        SQLiteSetStore store;
        EXPECT_FALSE (store.open (file, SQLiteSetStore::ReadWrite));
        EXPECT_EQ (store.lastErrorMessage, c.openError);

        SetLoadRequest request;
        request.file = file;
        const auto loaded = makeSetReadLoadFn (SQLiteSetStore::ReadWrite) (request, [] { return false; });
        EXPECT_FALSE (loaded.ok);
        EXPECT_EQ (loaded.fault, SetLoadFaultOpenFailed);

        juce::String error;
        EXPECT_FALSE (SQLiteSetStore::writeCartDefaultsToFile (file, {}, error, nullptr));
        EXPECT_FALSE (SQLiteSetStore::writeOutputRoutingDefaultsToFile (file, {}, error, nullptr));
        EXPECT_FALSE (SQLiteSetStore::writeKeyboardOverrideToFile (file, {}, error));
        EXPECT_FALSE (SQLiteSetStore::writeDisplayNameToFile (file, "x", error, nullptr));
        juce::String stableSetId;
        EXPECT_FALSE (SQLiteSetStore::markFileDeleted (file, error, stableSetId));

        EXPECT_EQ (fileBytes (file), before);
        EXPECT_FALSE (test::walOf (file).exists());
    }
}

// A Set file whose table of Banks is gone still holds its pads, which name
// Banks no longer there. Opening it for writing would add an empty table of
// Banks and lose them; every writer refuses it instead, says why and leaves
// every byte as it was. A reader finds no Banks and says so.
TEST_F (SetFileBadInputTest, SetFileWithoutItsBanksTableIsRefusedWithTheReasonAndUnchanged)
{
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        execSql (db, "PRAGMA foreign_keys = OFF; DROP TABLE banks;");
        db.close();
    }
    ASSERT_FALSE (test::walOf (setFile).exists());
    const auto before = fileBytes (setFile);
    const juce::String reason ("Show.plinova is damaged: its Banks table is missing");

    SQLiteSetStore store;
    EXPECT_FALSE (store.open (setFile, SQLiteSetStore::ReadWrite));
    EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorConnection);
    EXPECT_EQ (store.lastErrorMessage, reason);
    EXPECT_FALSE (store.isOpen());

    SetLoadRequest request;
    request.file = setFile;
    const auto loaded = makeSetReadLoadFn (SQLiteSetStore::ReadWrite) (request, [] { return false; });
    EXPECT_FALSE (loaded.ok);
    EXPECT_EQ (loaded.fault, SetLoadFaultOpenFailed);

    juce::String error;
    EXPECT_FALSE (SQLiteSetStore::writeCartDefaultsToFile (setFile, {}, error, nullptr));
    EXPECT_EQ (error, "Could not open Show.plinova for write: " + reason);
    EXPECT_FALSE (SQLiteSetStore::writeOutputRoutingDefaultsToFile (setFile, {}, error, nullptr));
    EXPECT_TRUE (error.endsWith (reason)) << error;
    EXPECT_FALSE (SQLiteSetStore::writeKeyboardOverrideToFile (setFile, {}, error));
    EXPECT_TRUE (error.endsWith (reason)) << error;
    EXPECT_FALSE (SQLiteSetStore::writeDisplayNameToFile (setFile, "x", error, nullptr));
    EXPECT_TRUE (error.endsWith (reason)) << error;
    juce::String stableSetId;
    EXPECT_FALSE (SQLiteSetStore::markFileDeleted (setFile, error, stableSetId));
    EXPECT_TRUE (error.endsWith (reason)) << error;
    EXPECT_EQ (fileBytes (setFile), before);
    EXPECT_FALSE (test::walOf (setFile).exists());

    // Read-only: the file opens, and the load names what it could not read.
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadOnly));
    SetModel model;
    EXPECT_FALSE (store.loadInto (model));
    EXPECT_TRUE (store.lastErrorMessage.startsWith ("Could not read the Banks of Show.plinova")) << store.lastErrorMessage;
    store.close();
    EXPECT_EQ (fileBytes (setFile), before);

    // A file with no Banks but its table in place is no damaged file: it
    // opens, and a new Set's Banks can be saved into it.
    const auto empty = temp.file ("Empty.plinova");
    ASSERT_TRUE (store.open (empty, SQLiteSetStore::ReadWrite));
    store.close();
    ASSERT_TRUE (store.open (empty, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    EXPECT_TRUE (store.lastErrorMessage.isEmpty());
    model.reset();
    EXPECT_TRUE (store.save (model));
}

// Cart paths longer than any path here (a megabyte of slashes, or a few
// thousand characters of two and three bytes, counted by their bytes) load
// read-only through the Set loader and read-write, each logged, and a save
// keeps every byte of them.
TEST_F (SetFileBadInputTest, PathsLongerThanAnyHereLoadEitherWayAndAreKept)
{
    const std::string slashes (1 << 20, '/');
    std::string twoByte ("/"), threeByte ("/");
    for (int i = 0; i < 3000; ++i)
    {
        twoByte += "\xc3\xa9";
        threeByte += "\xe2\x82\xac";
    }
    const std::vector<std::string> paths { slashes + "a.wav", twoByte + ".wav", threeByte + ".wav" };
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (setFile));
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ (sqlite3_prepare_v2 (db.handle(), "UPDATE carts SET file_path = ?1 WHERE id = ?2;", -1, &update, nullptr),
                   SQLITE_OK);
        for (size_t i = 0; i < paths.size(); ++i)
        {
            sqlite3_reset (update);
            sqlite3_bind_text (update, 1, paths[i].data(), (int) paths[i].size(), SQLITE_TRANSIENT);
            sqlite3_bind_int (update, 2, (int) i + 1);
            ASSERT_EQ (sqlite3_step (update), SQLITE_DONE);
        }
        sqlite3_finalize (update);
        ASSERT_TRUE (db.exec ("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const auto storedPaths = [this] {
        std::vector<std::string> stored;
        SQLiteDatabase db;
        EXPECT_TRUE (db.openReadOnly (setFile));
        sqlite3_stmt* row = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (db.handle(), "SELECT file_path FROM carts WHERE id <= 3 ORDER BY id;", -1, &row,
                                       nullptr),
                   SQLITE_OK);
        while (sqlite3_step (row) == SQLITE_ROW)
            stored.emplace_back (reinterpret_cast<const char*> (sqlite3_column_text (row, 0)),
                                 (size_t) sqlite3_column_bytes (row, 0));
        sqlite3_finalize (row);
        return stored;
    };
    ASSERT_EQ (storedPaths(), paths);

    test::LogCapture log;
    SetLoader loader (makeSetReadLoadFn (SQLiteSetStore::ReadOnly));
    loader.request (setFile, std::make_shared<const ResolvedAssetMap>(), {}, 1, SetLoadKindApply);
    std::vector<LoadedSet> results;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        for (auto& r : loader.takeCompleted())
            results.push_back (std::move (r));
        return ! results.empty();
    }));
    EXPECT_TRUE (results[0].ok);
    EXPECT_EQ (results[0].content.carts.size(), 240u);
    for (const auto id : { 1, 2, 3 })
        EXPECT_EQ (log.linesStartingWith ("[set-load] cue pad id=" + juce::String (id) + " ").size(), 1u)
            << log.lines().joinIntoString ("\n").substring (0, 2000);

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite));
    SetModel model;
    ASSERT_TRUE (store.loadInto (model));
    model.findCart (9, 12)->name = "Saved again";
    ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    store.close();
    EXPECT_EQ (storedPaths(), paths);
}

// A path that is not UTF-8 (a stray byte in front of a megabyte, or after
// it) is no text the program can hold: the Set is refused, read-only or
// read-write, with the column named, in no time, and the file is left as it
// is.
TEST_F (SetFileBadInputTest, APathThatIsNotUtf8RefusesTheSetWithTheReason)
{
    const std::string slashes (1 << 20, '/');
    for (const auto& path : { "/\x80" + slashes + "a.wav", slashes + "a.wav\x80" })
    {
        {
            SQLiteDatabase db;
            ASSERT_TRUE (db.open (setFile));
            sqlite3_stmt* update = nullptr;
            ASSERT_EQ (sqlite3_prepare_v2 (db.handle(), "UPDATE carts SET file_path = ?1 WHERE id = 1;", -1, &update, nullptr),
                       SQLITE_OK);
            sqlite3_bind_text (update, 1, path.data(), (int) path.size(), SQLITE_TRANSIENT);
            ASSERT_EQ (sqlite3_step (update), SQLITE_DONE);
            sqlite3_finalize (update);
            ASSERT_TRUE (db.exec ("PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        juce::MemoryBlock before;
        ASSERT_TRUE (setFile.loadFileAsData (before));
        for (const auto mode : { SQLiteSetStore::ReadOnly, SQLiteSetStore::ReadWrite })
        {
            SQLiteSetStore store;
            SetModel model;
            const bool loaded = store.open (setFile, mode) && store.loadInto (model);
            EXPECT_FALSE (loaded);
            EXPECT_TRUE (store.lastErrorMessage.contains ("file_path")) << store.lastErrorMessage;
            EXPECT_TRUE (store.lastErrorMessage.contains ("not UTF-8")) << store.lastErrorMessage;
        }
        juce::MemoryBlock after;
        ASSERT_TRUE (setFile.loadFileAsData (after));
        EXPECT_EQ (before, after);
    }
}

TEST_F (SetFileBadInputTest, MissingFileIsReportedAndNotCreatedByReaders)
{
    const auto missing = temp.file ("Gone.plinova");
    SQLiteSetStore store;
    EXPECT_FALSE (store.open (missing, SQLiteSetStore::ReadOnly));
    EXPECT_EQ (store.lastError, SQLiteSetStore::openErrorConnection);
    EXPECT_EQ (store.lastErrorMessage, "Could not read Gone.plinova (it is not there)");

    juce::String error;
    SetCartDefaults defaults;
    EXPECT_FALSE (SQLiteSetStore::readCartDefaultsFromFile (missing, defaults, error));
    EXPECT_EQ (error, "File not found: Gone.plinova");
    EXPECT_FALSE (SQLiteSetStore::writeCartDefaultsToFile (missing, {}, error, nullptr));
    EXPECT_EQ (error, "File not found: Gone.plinova");
    EXPECT_FALSE (SQLiteSetStore::writeDisplayNameToFile (missing, "x", error, nullptr));
    EXPECT_EQ (error, "File not found: Gone.plinova");
    EXPECT_EQ (SQLiteSetStore::probeFileDeletedState (missing), 2);
    EXPECT_FALSE (SQLiteSetStore::isFileMarkedDeleted (missing));
    juce::String id, fp, name;
    EXPECT_FALSE (SQLiteSetStore::readFileIdentity (missing, id, fp, name));
    EXPECT_FALSE (missing.exists());
}
} // namespace
} // namespace plinova

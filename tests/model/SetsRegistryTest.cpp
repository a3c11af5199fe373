/*
 * Exercises the registry of Sets against a real SQLite file in a temporary folder: its schema and
 * migration, the order of its lists, its updates, and what it answers when closed or when a read
 * breaks off. Most tests put rows in through insertRow or the registry's own calls, adjust single
 * columns with raw SQL, and read the result back through the lists or lookup. The registry's
 * database handle is shared by the test and the registry, so raw changes show up in the next read.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "model/SetModel.h"
#include "model/SetsRegistry.h"

#include <sqlite3.h>

namespace plinova
{
namespace
{
class SetsRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (registry.open (temp.path())); }

    // Writes one row without going through the registry, so a test chooses the creation time, pin
    // and manual order itself. A void order ends up as NULL, which means no manual place. The
    // ASSERT lines leave only this helper when they fail; the calling test carries on.
    void insertRow (const juce::String& id, const juce::String& name, const juce::String& createdAt,
                    int pinned, const juce::var& order)
    {
        auto statement = registry.database().prepare (
            "INSERT INTO sets (stable_set_id, file_path, display_name, created_at, updated_at, pinned, sidebar_order) "
            "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6);");
        statement.bindText (1, id);
        statement.bindText (2, "/sets/" + name + ".plinova");
        statement.bindText (3, name);
        // Parameter 4 is used twice in the statement, so created_at and updated_at start out
        // equal.
        statement.bindText (4, createdAt);
        statement.bindInt (5, pinned);
        if (order.isVoid())
            statement.bindText (6, {}); // replaced below by NULL
        else
            statement.bindInt (6, (int) order);
        statement.step();
        ASSERT_FALSE (statement.failed());
        if (order.isVoid())
        {
            ASSERT_TRUE (registry.database().exec ("UPDATE sets SET sidebar_order = NULL WHERE stable_set_id = '" + id + "';"));
        }
    }

    // Reduces a list to its ids, so that one comparison checks both which rows are present and
    // their order.
    static std::vector<juce::String> ids (const std::vector<SetsRegistry::Entry>& entries)
    {
        std::vector<juce::String> result;
        for (const auto& e : entries)
            result.push_back (e.stableSetId);
        return result;
    }

    test::TempFolder temp;
    SetsRegistry registry;
};
} // namespace

TEST_F (SetsRegistryTest, NewFileHasVersionTwoColumnsAndIndexes)
{
    auto version = registry.database().prepare ("PRAGMA user_version;");
    ASSERT_TRUE (version.step());
    // This is the number an upgraded version 1 file must reach too, as the migration test below
    // checks.
    EXPECT_EQ (version.columnInt (0), 2);

    // The vectors are compared whole, so a column added, dropped or moved fails the test. The
    // original nine columns come first and the later eight follow.
    const std::vector<juce::String> expected { "stable_set_id", "file_path", "display_name", "content_fingerprint",
                                               "source_package_id", "last_opened_at", "deleted_at", "created_at",
                                               "updated_at", "original_source_path", "source_kind", "adopted_at",
                                               "last_known_exists_at", "removed_from_sidebar", "removed_from_sidebar_at",
                                               "pinned", "sidebar_order" };
    std::vector<juce::String> columns;
    auto info = registry.database().prepare ("PRAGMA table_info(sets);");
    while (info.step())
        columns.push_back (info.columnText (1));
    EXPECT_EQ (columns, expected);

    std::set<juce::String> indexes;
    auto list = registry.database().prepare ("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'sets';");
    while (list.step())
        indexes.insert (list.columnText (0));
    // The two indexes are looked up singly rather than by comparing the set, so an index that
    // SQLite makes for itself does no harm.
    EXPECT_TRUE (indexes.count ("idx_sets_last_opened"));
    EXPECT_TRUE (indexes.count ("idx_sets_deleted"));
}

TEST (SetsRegistryMigration, VersionOneGainsListColumnsWithDefaults)
{
    test::TempFolder temp;
    {
        // The inner block destroys this connection before the registry opens the same folder. The
        // row s1 is stored under the old schema, so it shows what the upgrade gives to existing
        // data.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (temp.file ("sets.db")));
        ASSERT_TRUE (db.exec ("CREATE TABLE sets (stable_set_id TEXT PRIMARY KEY, file_path TEXT NOT NULL,"
                              " display_name TEXT NOT NULL DEFAULT '', content_fingerprint TEXT NOT NULL DEFAULT '',"
                              " source_package_id TEXT NULL, last_opened_at TEXT NULL, deleted_at TEXT NULL,"
                              " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                              "INSERT INTO sets (stable_set_id, file_path, created_at, updated_at) VALUES ('s1', '/a.plinova', 't', 't');"
                              "PRAGMA user_version = 1;"));
    }

    SetsRegistry registry;
    ASSERT_TRUE (registry.open (temp.path()));
    // IS NULL yields 1 or 0, which lets the test tell a real NULL from an empty text or a zero.
    auto row = registry.database().prepare ("SELECT source_kind, removed_from_sidebar, pinned, sidebar_order IS NULL, adopted_at IS NULL FROM sets;");
    ASSERT_TRUE (row.step());
    EXPECT_EQ (row.columnText (0), "opened_in_place");
    EXPECT_EQ (row.columnInt (1), 0);
    EXPECT_EQ (row.columnInt (2), 0);
    EXPECT_EQ (row.columnInt (3), 1);
    EXPECT_EQ (row.columnInt (4), 1);
    auto version = registry.database().prepare ("PRAGMA user_version;");
    ASSERT_TRUE (version.step());
    EXPECT_EQ (version.columnInt (0), 2);
}

TEST_F (SetsRegistryTest, SidebarOrderPinnedThenManualThenCreated)
{
    insertRow ("E", "e", "2026-01-05", 0, {});
    insertRow ("B", "b", "2026-01-01", 0, 2);
    insertRow ("D", "d", "2026-01-02", 0, {});
    insertRow ("C", "c", "2026-01-03", 0, 1);
    insertRow ("A", "a", "2026-01-04", 1, {});
    // A leads because it is pinned, though it was created after B, C and D. C (1) and B (2) follow
    // by manual order, even though B is the oldest row. D and E have no order and go by creation
    // date, 01-02 before 01-05.
    EXPECT_EQ (ids (registry.listForSidebar()), (std::vector<juce::String> { "A", "C", "B", "D", "E" }));
    EXPECT_TRUE (registry.listForSidebar().front().pinned);
    // listAll does not put pinned rows first, so its front is a different row from the sidebar's.
    EXPECT_FALSE (registry.listAll().front().pinned);
}

TEST_F (SetsRegistryTest, ActiveAndDeletedOrders)
{
    // All rows share one creation time, so the expected orders rest on the dates set below.
    insertRow ("never", "n", "t", 0, {});
    insertRow ("old", "o", "t", 0, {});
    insertRow ("new", "w", "t", 0, {});
    insertRow ("gone1", "g1", "t", 0, {});
    insertRow ("gone2", "g2", "t", 0, {});
    ASSERT_TRUE (registry.database().exec (
        "UPDATE sets SET last_opened_at = '2026-01-01' WHERE stable_set_id = 'old';"
        "UPDATE sets SET last_opened_at = '2026-02-01' WHERE stable_set_id = 'new';"
        "UPDATE sets SET deleted_at = '2026-03-01' WHERE stable_set_id = 'gone1';"
        "UPDATE sets SET deleted_at = '2026-03-05' WHERE stable_set_id = 'gone2';"));
    // The latest opened comes first and a row that was never opened comes last. The deleted list
    // likewise starts with the latest deletion, 03-05 before 03-01.
    EXPECT_EQ (ids (registry.listActive()), (std::vector<juce::String> { "new", "old", "never" }));
    EXPECT_EQ (ids (registry.listDeleted()), (std::vector<juce::String> { "gone2", "gone1" }));
}

TEST_F (SetsRegistryTest, UpsertKeepsOrClearsDeletionMarkAsOpenedSays)
{
    SetModel model;
    model.stableSetId = "set-1";
    model.contentFingerprint = "fp2:abc";
    ASSERT_TRUE (registry.upsertFromModel (model, "/x/My Show.plinova", true));

    // at throws on an empty list, so a row that was not written fails the test instead of reading
    // past the end.
    auto entry = registry.listAll().at (0);
    // The model has no display name yet, so the name comes from the file name without its
    // extension.
    EXPECT_EQ (entry.displayName, "My Show");
    EXPECT_EQ (entry.contentFingerprint, "fp2:abc");
    EXPECT_TRUE (entry.lastOpenedAt.isNotEmpty());
    const auto opened = entry.lastOpenedAt;

    // The words d and before are not times, so any fresh stamp is easily told from them.
    ASSERT_TRUE (registry.database().exec ("UPDATE sets SET deleted_at = 'd', last_opened_at = 'before' WHERE stable_set_id = 'set-1';"));
    model.displayName = "Renamed";
    // With false the call still refreshes the name but leaves the deletion mark and the opening
    // time alone. The call with true further down clears the one and renews the other.
    ASSERT_TRUE (registry.upsertFromModel (model, "/x/My Show.plinova", false));
    entry = registry.listAll().at (0);
    EXPECT_EQ (entry.deletedAt, "d");
    EXPECT_EQ (entry.lastOpenedAt, "before");
    EXPECT_EQ (entry.displayName, "Renamed");

    ASSERT_TRUE (registry.upsertFromModel (model, "/x/My Show.plinova", true));
    entry = registry.listAll().at (0);
    EXPECT_TRUE (entry.deletedAt.isEmpty());
    EXPECT_NE (entry.lastOpenedAt, "before");

    SetModel anonymous;
    // A model without an id is answered with true but adds no row, so the list stays at one.
    EXPECT_TRUE (registry.upsertFromModel (anonymous, "/x/y.plinova", true));
    EXPECT_EQ (registry.listAll().size(), 1u);
}

TEST_F (SetsRegistryTest, RecordOpenedInPlaceLeavesKnownRowsAlone)
{
    registry.recordOpenedInPlace ("/a/one.plinova", "id1", "One", "fp2:1");
    // The id is already known, so neither the new path nor the new name is taken over. The call
    // after it has an empty id and is ignored.
    registry.recordOpenedInPlace ("/b/moved.plinova", "id1", "Other", "fp2:2");
    registry.recordOpenedInPlace ("/c.plinova", "", "Nameless", "");
    const auto all = registry.listAll();
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].file.getFullPathName(), "/a/one.plinova");
    EXPECT_EQ (all[0].displayName, "One");
}

TEST_F (SetsRegistryTest, RemoveFromSidebarMatchesPathKeyAndKeepsRow)
{
    insertRow ("A", "Show", "t", 0, {});
    // Slash direction and doubled slashes don't matter; case does on Linux.
    auto missCase = registry.removeFromSidebar (juce::File ("/sets/show.plinova"), {});
    EXPECT_TRUE (missCase.ok);
    // A path that matches no row is still a successful call; ok and found are separate answers.
    EXPECT_FALSE (missCase.found);

    auto hit = registry.removeFromSidebar (juce::File ("/sets//Show.plinova"), {});
    EXPECT_TRUE (hit.ok);
    EXPECT_TRUE (hit.found);
    EXPECT_EQ (hit.stableSetId, "A");
    EXPECT_EQ (hit.displayName, "Show");
    EXPECT_TRUE (registry.listForSidebar().empty());
    EXPECT_EQ (registry.listAll().size(), 1u);
    // Removal only sets a flag: the row leaves the sidebar list but stays in listAll and can be
    // looked up.
    EXPECT_TRUE (registry.lookup ("A").removedFromSidebar);

    // With an empty file and an empty second argument there is nothing to search for, which counts
    // as failure, unlike the miss above.
    auto none = registry.removeFromSidebar (juce::File(), {});
    EXPECT_FALSE (none.ok);
}

TEST_F (SetsRegistryTest, RenameRestoreAndLookup)
{
    insertRow ("A", "a", "t", 0, {});
    // An empty or unknown id changes nothing and still returns true, so true does not prove that a
    // row was renamed or restored.
    EXPECT_TRUE (registry.rename ("", "x"));
    EXPECT_TRUE (registry.restoreDeleted (""));
    EXPECT_TRUE (registry.rename ("A", "Alpha"));
    EXPECT_EQ (registry.listAll()[0].displayName, "Alpha");
    EXPECT_TRUE (registry.rename ("nobody", "x"));

    ASSERT_TRUE (registry.database().exec ("UPDATE sets SET deleted_at = 'd' WHERE stable_set_id = 'A';"));
    // lookup also finds deleted rows and reports the mark, which is how the effect of
    // restoreDeleted can be seen.
    EXPECT_TRUE (registry.lookup ("A").deleted);
    EXPECT_TRUE (registry.restoreDeleted ("A"));
    EXPECT_FALSE (registry.lookup ("A").deleted);
    EXPECT_FALSE (registry.lookup ("").found);
    EXPECT_FALSE (registry.lookup ("missing").found);
}

TEST (SetsRegistryClosed, EverythingEmptyOrFalse)
{
    // The registry is never opened. Here rename and restoreDeleted return false, whereas an open
    // registry returns true even for an unknown id.
    SetsRegistry registry;
    SetModel model;
    model.stableSetId = "x";
    EXPECT_TRUE (registry.listAll().empty());
    EXPECT_TRUE (registry.listForSidebar().empty());
    EXPECT_FALSE (registry.lookup ("x").found);
    EXPECT_FALSE (registry.upsertFromModel (model, "/a", true));
    EXPECT_FALSE (registry.rename ("x", "y"));
    EXPECT_FALSE (registry.restoreDeleted ("x"));
}

// A read that SQLite stops part way (here interrupted by a progress handler,
// as a busy or I/O error would) answers nothing and says so, rather than a
// shortened list that reads as complete.
TEST_F (SetsRegistryTest, AReadStoppedPartWayAnswersNothingAndSaysSo)
{
    for (int i = 0; i < 60; ++i)
        insertRow ("id" + juce::String (i), "set" + juce::String (i), "2024-01-01T00:00:" + juce::String (i).paddedLeft ('0', 2),
                   0, juce::var());
    // A full read first shows that all 60 rows can be read and that the failure flag starts out
    // clear.
    ASSERT_EQ (registry.listAll().size(), 60u);
    EXPECT_FALSE (registry.lastReadFailed());

    struct Budget
    {
        int callsLeft = 0;
    } budget;
    // The lambda captures nothing, so it converts to the plain function pointer SQLite expects,
    // and the budget arrives through context.
    auto interruptWhenSpent = [] (void* context)
    {
        auto& b = *static_cast<Budget*> (context);
        // A non-zero result interrupts the statement. With callsLeft at 2, the first two calls
        // return 0 and the third returns 1; the count then goes below zero, so later calls
        // interrupt as well.
        return b.callsLeft-- > 0 ? 0 : 1;
    };
    auto* connection = registry.database().handle();

    // Each read runs `steps` virtual-machine instructions before the interrupt:
    // the lists stop after some rows, the look-up before its row.
    struct Read
    {
        const char* name;
        int steps;
        std::function<bool (SetsRegistry&)> answeredNothing;
    };
    const std::vector<Read> reads {
        { "listAll", 200, [] (SetsRegistry& r) { return r.listAll().empty(); } },
        { "listActive", 200, [] (SetsRegistry& r) { return r.listActive().empty(); } },
        { "listDeleted", 2, [] (SetsRegistry& r) { return r.listDeleted().empty(); } },
        { "listForSidebar", 200, [] (SetsRegistry& r) { return r.listForSidebar().empty(); } },
        { "readColumns", 40, [] (SetsRegistry& r) { return r.readColumns().empty(); } },
        { "lookup", 2, [] (SetsRegistry& r) { return ! r.lookup ("id59").found; } },
        { "removeFromSidebar", 200, [] (SetsRegistry& r) { return ! r.removeFromSidebar (juce::File ("/sets/set59.plinova"), {}).ok; } },
    };
    for (const auto& read : reads)
    {
        // A new capture for each read keeps the count at exactly one line per failure.
        test::LogCapture log;
        budget.callsLeft = read.steps;
        // The 1 asks for a call after about every instruction, so callsLeft works as an
        // instruction budget.
        sqlite3_progress_handler (connection, 1, interruptWhenSpent, &budget);
        EXPECT_TRUE (read.answeredNothing (registry)) << read.name;
        EXPECT_TRUE (registry.lastReadFailed()) << read.name;
        EXPECT_EQ (log.linesStartingWith ("SetsRegistry read failed: ").size(), 1) << read.name;
        // The handler is taken off again because it sits on the shared connection and would also
        // stop the reads after the loop.
        sqlite3_progress_handler (connection, 0, nullptr, nullptr);
    }

    // The row the failed removal looked for is still listed.
    EXPECT_EQ (registry.listForSidebar().size(), 60u);
    // A read that completes clears the flag, so it speaks for the latest read and not for earlier
    // ones.
    EXPECT_FALSE (registry.lastReadFailed());
    EXPECT_TRUE (registry.lookup ("id59").found);
}
} // namespace plinova

/*
 * Runs a SetHistoryLog against a real Set file in a temporary folder and compares the rows in the
 * table, the entries in memory and the change messages. The fixture opens the store and registers
 * the listener but leaves log.connection unset, so a test that wants rows must first point it at
 * store.db. Change messages arrive asynchronously, so they are flushed before changes.count is
 * read.
 */
#include <gtest/gtest.h>

#include "common/ChangeCounter.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetHistoryLog.h"

namespace plinova
{
namespace
{
using test::ChangeCounter;

class SetHistoryLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (store.open (temp.file ("show.plinova"), SQLiteSetStore::ReadWrite));
        log.addChangeListener (&changes);
    }
    void TearDown() override { log.removeChangeListener (&changes); }

    int rowCount()
    {
        auto statement = store.db.prepare ("SELECT COUNT(*) FROM set_history_logs;");
        // -1 marks a query that gave no row; an empty table answers 0.
        return statement.step() ? statement.columnInt (0) : -1;
    }

    void flushMessages() { ASSERT_TRUE (test::runPendingMessages()); }

    test::TempFolder temp;
    SQLiteSetStore store;
    // Declared after store, so it is destroyed before the database its connection may point to.
    SetHistoryLog log;
    ChangeCounter changes;
};
} // namespace

TEST_F (SetHistoryLogTest, NoConnectionWritesNothing)
{
    log.append ("set.saved", "show.plinova", "");
    flushMessages();
    EXPECT_TRUE (log.getEntries().empty());
    EXPECT_EQ (changes.count, 0);
}

TEST_F (SetHistoryLogTest, AppendStoresRowAndPrependsEntry)
{
    log.connection = &store.db;
    log.append ("set.saved", "show.plinova", "");
    log.append ("cue.assigned", "Intro", historyDetailsJson ({ { "bank_name", "Bank 1" }, { "slot_index", 3 }, { "auto_trim_silence", true } }));
    flushMessages();

    ASSERT_EQ (log.getEntries().size(), 2u);
    EXPECT_EQ (log.getEntries()[0].eventType, "cue.assigned");
    EXPECT_GT (log.getEntries()[0].id, log.getEntries()[1].id);
    EXPECT_EQ (log.getEntries()[0].detailsJson, R"({"bank_name": "Bank 1", "slot_index": 3, "auto_trim_silence": true})");
    EXPECT_GE (changes.count, 1);

    // An empty details string is stored as empty text, not as NULL, which the first column tells
    // apart.
    auto row = store.db.prepare ("SELECT details_json IS NULL, details_json FROM set_history_logs WHERE event_type = 'set.saved';");
    ASSERT_TRUE (row.step());
    EXPECT_EQ (row.columnInt (0), 0);
    EXPECT_EQ (row.columnText (1), "");
}

TEST_F (SetHistoryLogTest, KeepsNewest200InMemoryAndEveryRowInFile)
{
    log.connection = &store.db;
    // One transaction spares SQLite a commit for each of the 200 inserts.
    ASSERT_TRUE (store.db.beginImmediate());
    for (int i = 0; i < 200; ++i)
        log.append ("cue.removed", "pad " + juce::String (i), "");
    ASSERT_TRUE (store.db.commit());

    log.loadLatest();
    EXPECT_EQ (log.getEntries().size(), 200u);
    log.append ("cue.removed", "pad 200", "");
    EXPECT_EQ (log.getEntries().size(), 200u);
    EXPECT_EQ (log.getEntries().front().eventMessage, "pad 200");
    // Pads 0 to 200 make 201 appends against a limit of 200, so pad 0 has left the list while its
    // row stays.
    EXPECT_EQ (log.getEntries().back().eventMessage, "pad 1");
    EXPECT_EQ (rowCount(), 201);
}

TEST_F (SetHistoryLogTest, FailedInsertLeavesListAndListenersAlone)
{
    log.connection = &store.db;
    log.append ("set.saved", "a", "");
    flushMessages();
    const auto before = changes.count;

    ASSERT_TRUE (store.db.exec ("DROP TABLE set_history_logs;"));
    log.append ("set.saved", "b", "");
    flushMessages();
    EXPECT_EQ (log.getEntries().size(), 1u);
    EXPECT_EQ (changes.count, before);

    log.loadLatest(); // statement can't be prepared: empty list
    EXPECT_TRUE (log.getEntries().empty());
}
} // namespace plinova

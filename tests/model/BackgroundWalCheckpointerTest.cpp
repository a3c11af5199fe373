#include "model/BackgroundWalCheckpointer.h"

#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"
#include "model/SQLiteDatabase.h"

#include <gtest/gtest.h>

#include <thread>

namespace plinova
{
namespace
{
// Commits `count` transactions of one 8 KB row each (two log pages or more).
bool commitBlobRows (SQLiteDatabase& db, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (! db.exec ("INSERT INTO blobs (payload) VALUES (randomblob(8192));"))
            return false;
    }
    return true;
}

bool waitForCheckpoint (const BackgroundWalCheckpointer& checkpointer)
{
    return test::pollUntil ([&] { return checkpointer.checkpointsRun() > 0; });
}

class BackgroundWalCheckpointerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (db.open (dbFile));
        ASSERT_TRUE (db.exec ("CREATE TABLE blobs (id INTEGER PRIMARY KEY, payload BLOB);"));
    }

    test::TempFolder temp;
    juce::File dbFile = temp.file ("log.db");
    juce::File logFile = temp.file ("log.db-wal");
    SQLiteDatabase db;
};

// A small limit, far below SQLite's own 1000 pages: only the thread can have
// checkpointed.
TEST_F (BackgroundWalCheckpointerTest, ALogPastTheLimitIsCheckpointedOnTheThread)
{
    const auto fileBefore = dbFile.getSize();
    BackgroundWalCheckpointer checkpointer (8);
    ASSERT_TRUE (checkpointer.attach (db, dbFile));
    ASSERT_TRUE (commitBlobRows (db, 12));
    ASSERT_TRUE (waitForCheckpoint (checkpointer));

    // The checkpoint moved pages from the log into the file itself.
    EXPECT_GT (dbFile.getSize(), fileBefore + 8192);
    EXPECT_EQ (test::queryInt (db, "SELECT COUNT(*) FROM blobs;"), 12);
}

TEST_F (BackgroundWalCheckpointerTest, DetachedTheConnectionsCloseIsTheLastAndFoldsTheLogIn)
{
    {
        BackgroundWalCheckpointer checkpointer (8);
        ASSERT_TRUE (checkpointer.attach (db, dbFile));
        ASSERT_TRUE (commitBlobRows (db, 12));
        ASSERT_TRUE (waitForCheckpoint (checkpointer));
        checkpointer.detach();
        EXPECT_FALSE (checkpointer.isAttached());
        ASSERT_TRUE (commitBlobRows (db, 3)); // commits go on after the detach
    }
    ASSERT_TRUE (db.close());
    EXPECT_FALSE (logFile.exists());

    SQLiteDatabase reopened;
    ASSERT_TRUE (reopened.open (dbFile));
    EXPECT_EQ (test::queryInt (reopened, "SELECT COUNT(*) FROM blobs;"), 15);
}

TEST_F (BackgroundWalCheckpointerTest, AReadOnlyOrClosedConnectionIsNotWatched)
{
    BackgroundWalCheckpointer checkpointer;
    SQLiteDatabase closed;
    EXPECT_FALSE (checkpointer.attach (closed, dbFile));
    ASSERT_TRUE (db.close());
    SQLiteDatabase readOnly;
    ASSERT_TRUE (readOnly.openReadOnly (dbFile));
    EXPECT_FALSE (checkpointer.attach (readOnly, dbFile));
    EXPECT_FALSE (checkpointer.isAttached());
}
} // namespace
// A checkpoint stuck on its drive (one that no longer answers) holds the
// detach only its bound: the commits checkpoint for themselves again at once,
// and when the checkpoint returns after the checkpointer has gone, its thread
// touches nothing freed and the Set's rows are all there.
TEST_F (BackgroundWalCheckpointerTest, ACheckpointStuckOnItsDriveHoldsTheDetachOnlyItsBound)
{
    test::StuckReads stuck;
    auto checkpointer = std::make_unique<BackgroundWalCheckpointer> (8);
    checkpointer->setCheckpointHook (stuck.holdEvery());
    ASSERT_TRUE (checkpointer->attach (db, dbFile));
    ASSERT_TRUE (commitBlobRows (db, 12));
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));

    EXPECT_FALSE (checkpointer->detachWithin (50));
    EXPECT_FALSE (checkpointer->isAttached());
    checkpointer.reset();
    ASSERT_TRUE (commitBlobRows (db, 3));

    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    ASSERT_TRUE (db.close());
    SQLiteDatabase reopened;
    ASSERT_TRUE (reopened.open (dbFile));
    EXPECT_EQ (test::queryInt (reopened, "SELECT COUNT(*) FROM blobs;"), 15);
}
} // namespace plinova

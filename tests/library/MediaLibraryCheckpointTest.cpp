#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "model/BackgroundWalCheckpointer.h"
#include "model/SQLiteDatabase.h"

#include <chrono>
#include <thread>

namespace plinova
{
namespace
{
int libraryAutoCheckpointPages (SQLiteDatabase& db)
{
    auto query = db.prepare ("PRAGMA wal_autocheckpoint;");
    return query.isValid() && query.step() ? query.columnInt (0) : -1;
}

bool waitUntilCheckpointed (const std::function<bool()>& condition)
{
    return test::pollUntil (condition);
}

TEST (MediaLibraryCheckpointTest, CheckpointsOffTheWritingThreadAndKeepsTheLogBounded)
{
    test::TempFolder temp;
    const auto file = temp.file ("lib.db");
    SQLiteDatabase writer;
    ASSERT_TRUE (writer.open (file));
    ASSERT_TRUE (writer.exec ("CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB);"));

    constexpr int thresholdPages = 16;
    BackgroundWalCheckpointer checkpointer (thresholdPages);
    ASSERT_TRUE (checkpointer.attach (writer, file));
    // The commits themselves never checkpoint.
    EXPECT_EQ (libraryAutoCheckpointPages (writer), 0);

    // Each round commits about twenty pages at once, past the threshold, and
    // waits for the background checkpoint, so the next commit starts the log
    // over.
    const juce::File log (file.getFullPathName() + "-wal");
    int64_t largestLog = 0;
    for (int round = 0; round < 12; ++round)
    {
        const auto before = checkpointer.checkpointsRun();
        ASSERT_TRUE (writer.beginImmediate());
        for (int i = 0; i < 4; ++i)
        {
            auto insert = writer.prepare ("INSERT INTO blobs (data) VALUES (zeroblob(16000));");
            ASSERT_TRUE (insert.isValid());
            insert.step();
            ASSERT_FALSE (insert.failed());
        }
        ASSERT_TRUE (writer.commit());
        ASSERT_TRUE (waitUntilCheckpointed ([&] { return checkpointer.checkpointsRun() > before; })) << "round " << round;
        largestLog = std::max<int64_t> (largestLog, log.getSize());
    }
    // Without the checkpoints the log would hold all twelve rounds (some 250
    // pages); with them it never holds more than one.
    EXPECT_LT (largestLog, (int64_t) 4096 * (thresholdPages * 3));

    checkpointer.detach();
    EXPECT_FALSE (checkpointer.isAttached());
    EXPECT_EQ (libraryAutoCheckpointPages (writer), BackgroundWalCheckpointer::defaultLimitPages);

    // Detached, the background connection is gone: the writer's close is the
    // last one and folds the log back into the database.
    ASSERT_TRUE (writer.close());
    EXPECT_FALSE (log.exists());
    SQLiteDatabase reader;
    ASSERT_TRUE (reader.openReadOnly (file));
    auto count = reader.prepare ("SELECT count(*) FROM blobs;");
    ASSERT_TRUE (count.step());
    EXPECT_EQ (count.columnInt (0), 48);
}

TEST (MediaLibraryCheckpointTest, OpenLibraryLeavesCheckpointsToTheBackground)
{
    test::TempFolder temp;
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
    EXPECT_EQ (libraryAutoCheckpointPages (library.getDatabase()), 0);

    // Closing releases every connection, as Reset Library needs.
    const auto database = library.getDatabaseFile();
    ASSERT_TRUE (library.close());
    juce::String error;
    EXPECT_TRUE (checkDatabaseReleased (database, error)) << error;
    EXPECT_FALSE (juce::File (database.getFullPathName() + "-wal").exists());

    // Reopened, the library attaches again.
    ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
    EXPECT_EQ (libraryAutoCheckpointPages (library.getDatabase()), 0);
}
} // namespace
} // namespace plinova

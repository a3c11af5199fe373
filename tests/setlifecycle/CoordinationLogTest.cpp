/*
 * Drives CoordinationLog through its log calls and judges it by what reaches the disk. Most tests
 * point a log at a path in a temporary folder, append records, then read back the raw bytes or the
 * parsed records. The path has to be set before the first record that should be kept, because a
 * log without one drops what it is given. The cases cover the names of kinds, targets that cannot
 * be written, the framing and escaping of a record, several threads on two log objects, and the
 * data of the Set lock events.
 */
#include "setlifecycle/CoordinationLog.h"

#include "setlifecycle/InstanceTestSupport.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plinova;

TEST (CoordinationLog, KindNamesFollowTheTableAndUnknownBeyondIt)
{
    EXPECT_EQ (CoordinationLog::kindName (CoordinationLog::Kind::InstanceRegistered), "instance.registered");
    EXPECT_EQ (CoordinationLog::kindName (CoordinationLog::Kind::WriteBlockedReadOnly), "write.blocked_read_only");
    EXPECT_EQ (CoordinationLog::kindName (CoordinationLog::Kind::StaleSessionReclaimed), "instance.stale_session_reclaimed");
    EXPECT_EQ (CoordinationLog::kindName (CoordinationLog::Kind::RecoveryPromptShown), "recovery.prompt_shown");
    // An integer cast to a kind outside the table, past its end or negative, must give a name
    // instead of indexing beyond the table. The framing test below appends kind 30 and relies on
    // this.
    EXPECT_EQ (CoordinationLog::kindName ((CoordinationLog::Kind) 26), "unknown");
    EXPECT_EQ (CoordinationLog::kindName ((CoordinationLog::Kind) -1), "unknown");
}

// A FIFO (or a folder) in place of the log is never waited on: records are
// dropped, the refusal is said once, and the object stays as it is.
TEST (CoordinationLog, ALogThatIsNotARegularFileIsRefusedWithoutWaiting)
{
    test::TempFolder folder;
    const auto fifo = folder.file ("coordination.log");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto inFolder = folder.file ("folder.log");
    ASSERT_TRUE (inFolder.createDirectory().wasOk());
    for (const auto& file : { fifo, inFolder })
    {
        SCOPED_TRACE (file.getFileName());
        test::LogCapture captured;
        CoordinationLog log;
        log.setFile (file);
        // The appends run on a thread of their own, so a log that blocks in opening the FIFO shows
        // up as a timeout here and not as a hung test run.
        auto appended = std::async (std::launch::async, [&log] {
            log.logInstanceClosed ("abc", 2);
            // The second append is there for the count below: two dropped records must yield one
            // message, not two.
            log.logInstanceClosed ("abc", 3);
        });
        if (appended.wait_for (std::chrono::milliseconds (test::stateWaitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the append waited for the FIFO's reader";
            // A writer blocked in opening a FIFO goes on once a reader opens it. Without this the
            // wait below, and the future's destructor after it, would block for good and the
            // failure would never be reported.
            const int reader = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            appended.wait();
            ::close (reader);
        }
        EXPECT_EQ (captured.count ("[coordination] log not written: not a regular file: " + file.getFullPathName()), 1);
    }
    struct stat info {};
    // lstat describes the entry itself, so this shows that the FIFO was not replaced by a regular
    // file.
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (inFolder.isDirectory());
}

TEST (CoordinationLog, RecordsAreLinesEachFollowedByAZeroByte)
{
    test::TempFolder folder;
    CoordinationLog log;
    // The folder "sub" does not exist yet; reading the file back below shows that the log makes
    // its parent folder.
    log.setFile (folder.file ("sub/coordination.log"));

    // The quote and the backslash in these values must be escaped, or the line would no longer
    // parse as JSON.
    log.logRemoteStopIgnored (42, "src\"id", "Main \\ Show", "stale_sequence");
    log.logInstanceClosed ("abc", 2);
    // An unknown kind with null data still produces a record: it is the third of the three lines
    // counted below.
    log.append ((CoordinationLog::Kind) 30, nullptr);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.file ("sub/coordination.log").loadFileAsData (bytes));
    const auto* data = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (data[0], '{');

    juce::StringArray lines;
    juce::String current;
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        current += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);
        if (data[i] == '\n')
        {
            // A newline as the very last byte would mean a missing zero byte, and the next line
            // would read past the block.
            ASSERT_LT (i + 1, bytes.getSize());
            EXPECT_EQ (data[i + 1], 0) << "every line is followed by a zero byte";
            lines.add (current);
            current.clear();
            // Steps over the zero byte, so the next line starts with its opening brace.
            ++i;
        }
    }
    ASSERT_EQ (lines.size(), 3);

    const auto first = juce::JSON::parse (lines[0]);
    EXPECT_TRUE (lines[0].startsWith ("{\"ts\": \""));
    // Compared as text because key order, spacing and escapes are part of the format; the parsed
    // check after it shows that the escaped id reads back unchanged.
    EXPECT_TRUE (lines[0].contains ("\"kind\": \"remote_stop.ignored\", \"data\": {\"sequence\": 42, \"source_instance_id\": \"src\\\"id\", "
                                    "\"coordination_group\": \"Main \\\\ Show\", \"reason\": \"stale_sequence\"}"));
    EXPECT_EQ (first["data"]["source_instance_id"].toString(), "src\"id");
    EXPECT_GT (instancefiles::parseTimeText (first["ts"].toString()), 0);
    EXPECT_EQ (juce::JSON::parse (lines[2])["kind"].toString(), "unknown");
}

TEST (CoordinationLog, WithoutAFileNothingIsWritten)
{
    test::TempFolder folder;
    CoordinationLog log;
    log.logInstanceRegistered ("id", 1, "Instance 1", 10, "host");
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // An unwritable file drops the record silently.
    log.setFile (folder.file ("is-a-folder"));
    // The folder appears after setFile, so the obstacle is met by the append and not while the
    // path is set.
    folder.file ("is-a-folder").createDirectory();
    log.logInstanceClosed ("id", 1);
    SUCCEED();
}

TEST (CoordinationLog, AppendsOfManyWritersNeverOverlap)
{
    test::TempFolder folder;
    const auto file = folder.file ("coordination.log");

    // Two log objects stand for two processes sharing the file: each opens it on
    // its own, so only append mode keeps their records apart.
    CoordinationLog a, b;
    a.setFile (file);
    b.setFile (file);

    std::vector<std::thread> writers;
    // Threads 0 and 2 share one log object, 1 and 3 the other, so both sharing one object and
    // sharing just the file are exercised: 4 threads with 200 records each make 800.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&, t]
        {
            auto& log = (t % 2 == 0) ? a : b;
            for (int i = 0; i < 200; ++i)
                log.logRemoteStopSent (t * 1000 + i, "target-" + juce::String (t), t, "Main Show");
        });
    for (auto& w : writers)
        w.join();

    const auto records = test::readLogRecords (file);
    // A lost record lowers the count, and one torn by another writer would not parse to the
    // expected kind.
    ASSERT_EQ (records.size(), 800);
    for (const auto& r : records)
        EXPECT_EQ (r["kind"].toString(), "remote_stop.sent");
}

TEST (CoordinationLog, LockEventsWriteTheOtherInstancesIdNumberAndPid)
{
    test::TempFolder folder;
    CoordinationLog log;
    log.setFile (folder.file ("coordination.log"));

    SetLockService::LockInfo other;
    other.instanceId = "other-id";
    other.instanceNumber = 3;
    other.pid = 4242;
    // The other instance's details are logged under "prior_" keys.
    log.logSetLockTakenOver (juce::File ("/sets/Show.plinova"), "stable-1", other);
    log.logSetLockAcquired (juce::File ("/sets/Show.plinova"), "stable-1", SetLockService::LockMode::ReadWrite);

    const auto records = test::readLogRecords (folder.file ("coordination.log"));
    ASSERT_EQ (records.size(), 2);
    EXPECT_EQ (juce::JSON::toString (records[0]["data"], true),
               "{\"set_path\": \"/sets/Show.plinova\", \"stable_set_id\": \"stable-1\", \"prior_instance_id\": \"other-id\", "
               "\"prior_instance_number\": 3, \"prior_pid\": 4242}");
    EXPECT_EQ (records[1]["data"]["lock_mode"].toString(), "read_write");
}

// The record of the starts that began a pending restore: which counts, and
// what happens when it cannot be written.

#include "backup/PendingRestoreAttempt.h"
#include "common/TestSupport.h"
#include "platform/ProcessLiveness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace plinova::test
{
namespace
{
// Forks a child that ends at once and returns its id, which then belongs to no running process.
// The waitpid matters: until it is reaped, an ended child stays as a zombie and its id still
// exists. The child leaves through _exit so that it does not run the test program's exit handlers.
int endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    return (int) child;
}

TEST (PendingRestoreAttempt, OnlyARecordOfThisMarkerCounts)
{
    TempFolder temp;
    const auto marker = temp.file ("backup-restore-pending.json");
    ASSERT_TRUE (marker.replaceWithText ("{\"kind\": \"plinova.backup.pending_restore\", \"staging_dir\": \"/a\"}"));
    const auto own = PendingRestoreAttempt::identityOf (marker);
    ASSERT_EQ (own.length(), 64);
    // As long as a real identity, so the record using it differs in its value and not in its form.
    const auto other = juce::String::repeatedString ("0", 64);
    const int ended = endedProcessId();
    // The parent stands for another running process, since its id is not the test's own.
    const int live = (int) ::getppid();

    struct Case
    {
        const char* name;
        juce::String record; // empty: no record
        int unfinished;
        bool stillRunning;
        bool stale;
    };
    const auto recordOf = [] (int attempt, const juce::String& identity, int pid, juce::int64 started) {
        return "{\"attempt\": " + juce::String (attempt) + ", \"marker_sha256\": \"" + identity + "\", \"pid\": "
               + juce::String (pid) + ", \"process_start\": " + juce::String (started) + "}";
    };
    // The attempt number counts only when the record names this marker: 2 gives 2 unfinished
    // starts, but 0 and stale when it names another. A record that names no marker or cannot be
    // parsed counts as one start, even where it says attempt 2. A process that still runs, with
    // the matching start time, gives 0 and stillRunning.
    const Case cases[] = {
        { "no record", {}, 0, false, false },
        { "one unfinished start", recordOf (1, own, ended, 0), 1, false, false },
        { "two unfinished starts", recordOf (2, own, ended, 0), 2, false, false },
        { "a record of another marker", recordOf (2, other, ended, 0), 0, false, true },
        { "a record without a marker", "{\"attempt\": 2, \"pid\": " + juce::String (ended) + "}", 1, false, false },
        { "an unreadable record", "{\"attem", 1, false, false },
        { "a start still applying it", recordOf (1, own, live, processStartTime (live)), 0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = PendingRestoreAttempt::fileFor (marker);
        // All cases share one record path, so the record of the round before has to go first.
        file.deleteFile();
        if (c.record.isNotEmpty())
            ASSERT_TRUE (file.replaceWithText (c.record));
        const auto found = PendingRestoreAttempt::check (marker);
        EXPECT_EQ (found.unfinished, c.unfinished);
        EXPECT_EQ (found.stillRunning, c.stillRunning);
        EXPECT_EQ (found.stale, c.stale);
    }
}

TEST (PendingRestoreAttempt, ARecordNamesItsMarkerOrIsNotWritten)
{
    TempFolder temp;
    const auto marker = temp.file ("backup-restore-pending.json");
    ASSERT_TRUE (marker.replaceWithText ("{\"kind\": \"plinova.backup.pending_restore\"}"));
    juce::String error;
    ASSERT_TRUE (PendingRestoreAttempt::begin (marker, 2, error)) << error;
    const auto record = juce::JSON::parse (PendingRestoreAttempt::fileFor (marker));
    EXPECT_EQ (record["marker_sha256"].toString(), PendingRestoreAttempt::identityOf (marker));
    EXPECT_EQ ((int) record["attempt"], 2);

    // Rewritten, the marker is another restore: the old count is stale.
    ASSERT_TRUE (marker.replaceWithText ("{\"kind\": \"plinova.backup.pending_restore\", \"scheduled_at\": \"later\"}"));
    // The marker keeps its path and the record is untouched; only the marker's text changed. The
    // identity follows the contents, so the recorded 2 no longer counts.
    const auto found = PendingRestoreAttempt::check (marker);
    EXPECT_TRUE (found.stale);
    EXPECT_EQ (found.unfinished, 0);

    // Where the record cannot go, begin says so.
    PendingRestoreAttempt::end (marker);
    // A folder with something in it now stands at the record's own path, so no file can be put
    // there. The call to end has to come first, because the record written above would keep this
    // folder from being created.
    ASSERT_TRUE (PendingRestoreAttempt::fileFor (marker).getChildFile ("in-the-way").createDirectory());
    error.clear();
    EXPECT_FALSE (PendingRestoreAttempt::begin (marker, 1, error));
    EXPECT_TRUE (error.startsWith ("could not write ")) << error;
}
} // namespace
} // namespace plinova::test

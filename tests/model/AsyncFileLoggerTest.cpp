/*
 * Checks an asynchronous file logger and the per-process debug logs built on it. The tests write
 * through real loggers into real files, let the logger end or stop, and only then read the file
 * back, since lines are written by another thread and may still be queued while the logger runs.
 * linesAfterBanner cuts off the logger's header so that the rest can be compared line by line. The
 * DebugLog tests cover file naming, the fresh file at each start and the pruning of old logs,
 * which depends on file age and on which processes are alive.
 */
#include <gtest/gtest.h>

#include "common/LogWait.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "model/AsyncFileLogger.h"
#include "model/DebugLogFiles.h"
#include "common/LogCapture.h"
#include "platform/AppDataPaths.h"
#include "platform/ProcessLiveness.h"

#include <thread>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
juce::StringArray fileLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    return lines;
}

// The lines after the logger's banner (which ends with the "Log started:" line).
juce::StringArray linesAfterBanner (const juce::File& file)
{
    auto lines = fileLines (file);
    const int banner = lines.indexOf (AsyncFileLogger::welcomeMessage);
    // A missing or cut-off banner gives one marker line instead of an empty list, so a comparison
    // fails with a readable reason.
    if (banner < 0 || banner + 1 >= lines.size() || ! lines[banner + 1].startsWith ("Log started: "))
        return { "<no banner>" };
    lines.removeRange (0, banner + 2);
    // With false, lines holding only whitespace stay, so a stray one still upsets the counts.
    lines.removeEmptyStrings (false);
    return lines;
}
} // namespace

TEST (AsyncFileLogger, LinesFromSeveralThreadsAllReachTheFileIntactAndInOrderPerThread)
{
    test::TempFolder temp;
    const auto file = temp.file ("debug.log");
    constexpr int threads = 4;
    constexpr int linesEach = 1000;

    {
        AsyncFileLogger logger (file);
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t)
            producers.emplace_back ([&logger, t]
            {
                // t is captured by value because the outer loop goes on changing it; linesEach is
                // constexpr and needs no capture.
                for (int i = 0; i < linesEach; ++i)
                    logger.logMessage ("[test.log] thread=" + juce::String (t) + " seq=" + juce::String (i)
                                       + " text=key=value with spaces");
            });
        // The joins must come before the scope ends: the lambdas hold the logger by reference, and
        // destroying a thread that is still joinable terminates the program.
        for (auto& p : producers)
            p.join();
    }

    const auto lines = linesAfterBanner (file);
    ASSERT_EQ (lines.size(), threads * linesEach);

    // next[t] is the sequence number due from thread t. Threads may interleave freely: thread 2
    // seq 0, thread 0 seq 0, thread 2 seq 1 passes, but thread 2 seq 1 before its seq 0 fails.
    std::vector<int> next (threads, 0);
    for (const auto& line : lines)
    {
        const int t = line.fromFirstOccurrenceOf ("thread=", false, false).getIntValue();
        // Guards the index into next. getIntValue gives 0 when no digits follow, so a damaged line
        // can get past this check and is caught by the full comparison below.
        ASSERT_TRUE (t >= 0 && t < threads) << line;
        const auto expected = "[test.log] thread=" + juce::String (t) + " seq=" + juce::String (next[(size_t) t])
                              + " text=key=value with spaces";
        // Comparing the whole line finds torn or merged text. Together with the total of 4000 it
        // also shows that no thread lost a line.
        ASSERT_EQ (line, expected);
        ++next[(size_t) t];
    }
}

TEST (AsyncFileLogger, LinesLoggedJustBeforeShutdownAreInTheFile)
{
    test::TempFolder temp;
    const auto file = temp.file ("debug.log");

    {
        AsyncFileLogger logger (file);
        for (int i = 0; i < 500; ++i)
            logger.logMessage ("line " + juce::String (i));
        // Nothing waits or flushes between this call and the end of the scope, so the destructor
        // itself has to write out what is still queued.
        logger.logMessage ("[app] shutdown complete");
    }

    const auto lines = linesAfterBanner (file);
    ASSERT_EQ (lines.size(), 501);
    EXPECT_EQ (lines[0], "line 0");
    EXPECT_EQ (lines[499], "line 499");
    EXPECT_EQ (lines[500], "[app] shutdown complete");
}

// Whatever a message holds, it is one line of the file: a character that ends
// or breaks a line reads escaped, and the rest (a backslash in a path too) as
// it is.
TEST (AsyncFileLogger, EachMessageIsOneReadableLine)
{
    struct Case
    {
        const char* what;
        const char* message;
        const char* line;
    };
    // Escaping works on UTF-8 bytes: U+0085 is C2 85 and so reads \xC2\x85 in the file. The
    // literals are split before "B" because B is a hex digit and would otherwise be taken into the
    // \x escape. The tab and the umlaut in the last row stay as they are.
    const Case cases[] = {
        { "line feed", "[hotstart] path=/m/a\n[app] forged.wav", "[hotstart] path=/m/a\\x0A[app] forged.wav" },
        { "carriage return", "[deck] path=/m/a\rb.wav", "[deck] path=/m/a\\x0Db.wav" },
        { "CRLF", "[set] name=A\r\nB", "[set] name=A\\x0D\\x0AB" },
        { "escape", "[midi] device=\x1b[2JPad", "[midi] device=\\x1B[2JPad" },
        { "next line", "[audio] device=A\xc2\x85" "B", "[audio] device=A\\xC2\\x85B" },
        { "line separator", "[library] title=A\xe2\x80\xa8" "B", "[library] title=A\\xE2\\x80\\xA8B" },
        { "a path with backslashes", "[backup] path=/m/Show\\2024\\A.wav", "[backup] path=/m/Show\\2024\\A.wav" },
        { "plain", "[trigger] cartId=7 K\xc3\xa4the\tok", "[trigger] cartId=7 K\xc3\xa4the\tok" },
    };

    test::TempFolder temp;
    const auto file = temp.file ("debug.log");
    {
        AsyncFileLogger logger (file);
        for (const auto& c : cases)
            logger.logMessage (juce::String::fromUTF8 (c.message));
    }

    juce::StringArray expected;
    for (const auto& c : cases)
        expected.add (juce::String::fromUTF8 (c.line));
    const auto lines = linesAfterBanner (file);
    // A message that broke into two lines changes the count. This has to stop the test, because
    // the loop below uses the same index for lines, expected and cases.
    ASSERT_EQ (lines.size(), expected.size()) << lines.joinIntoString ("|");
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i], expected[i]) << cases[i].what;
}

TEST (AsyncFileLogger, UninstallsItselfOnlyWhenItIsTheCurrentLogger)
{
    test::TempFolder temp;
    {
        auto logger = std::make_unique<AsyncFileLogger> (temp.file ("a.log"));
        juce::Logger::setCurrentLogger (logger.get());
        juce::Logger::writeToLog ("through the framework");
        // Destroying the current logger must clear the framework's pointer to it, or the next
        // writeToLog would use a freed object. It also completes the file that is read below.
        logger.reset();
        EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
        EXPECT_EQ (linesAfterBanner (temp.file ("a.log")), juce::StringArray { "through the framework" });
    }
    {
        test::LogCapture capture;
        // This logger is never installed, so its end must leave the current one in place.
        auto logger = std::make_unique<AsyncFileLogger> (temp.file ("b.log"));
        logger.reset();
        juce::Logger::writeToLog ("still captured");
        EXPECT_EQ (capture.count ("still captured"), 1);
    }
}

TEST (AsyncFileLogger, AFileThatCannotBeCreatedLosesLinesQuietly)
{
    test::TempFolder temp;
    // A regular file stands where the log's path needs a folder, so "plain/sub" cannot be created.
    // The test then passes if construction, logging and destruction all get through without a
    // crash or an exception.
    temp.file ("plain").replaceWithText ("not a folder");
    const auto file = temp.file ("plain/sub/debug.log");
    {
        AsyncFileLogger logger (file);
        logger.logMessage ("lost");
    }
    EXPECT_FALSE (file.exists());
}

TEST (DebugLog, EachProcessWritesItsOwnLogAndAStartBeginsAFreshFile)
{
    // installDebugLog takes no path, so this test works in the real log folder and not in a
    // TempFolder.
    const auto file = debugLogFileForProcess (currentProcessId());
    EXPECT_EQ (file.getParentDirectory(), appDataFolder().getChildFile ("logs"));
    EXPECT_EQ (file.getFileName(), "plinova-debug-" + juce::String (currentProcessId()) + ".log");

    // Both runs share one process id and therefore one file name. Each logger ends with its pass
    // of the loop, so the second run meets the file the first one left.
    for (int run = 0; run < 2; ++run)
    {
        auto logger = installDebugLog();
        ASSERT_NE (logger, nullptr);
        EXPECT_EQ (juce::Logger::getCurrentLogger(), logger.get());
        EXPECT_EQ (logger->getLogFile(), file);
        juce::Logger::writeToLog ("run " + juce::String (run));
    }

    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    const auto lines = fileLines (file);
    int banners = 0;
    for (const auto& line : lines)
        banners += line == AsyncFileLogger::welcomeMessage ? 1 : 0;
    // One banner means that the second start replaced the file; appending would have left two.
    EXPECT_EQ (banners, 1) << file.loadFileAsString();
    EXPECT_EQ (linesAfterBanner (file), juce::StringArray { "run 1" });
}

TEST (DebugLog, ProcessIdInTheFileName)
{
    struct Case
    {
        const char* name;
        // 0 means that the name carries no process id. Only the exact prefix, digits alone and a
        // closing ".log" give one, so "12a", "-5" and a trailing ".bak" all yield 0.
        int pid;
    };
    const Case cases[] = {
        { "plinova-debug-1234.log", 1234 },
        { "plinova-debug-1.log", 1 },
        { "plinova-debug.log", 0 },
        { "plinova-debug-.log", 0 },
        { "plinova-debug-12a.log", 0 },
        { "plinova-debug--5.log", 0 },
        { "plinova-debug-1234.log.bak", 0 },
        { "other-1234.log", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (debugLogProcessId (juce::File ("/tmp").getChildFile (c.name)), c.pid) << c.name;
}

TEST (DebugLog, PruningKeepsTheNewestLogsAndThoseOfRunningProcesses)
{
    test::TempFolder temp;
    // Ages are set in minutes back from a point ten hours ago, so the order does not depend on how
    // fast the files are created.
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (10);

    // Process ids this large never exist on Linux.
    const auto make = [&] (const juce::String& name, int ageMinutes)
    {
        auto f = temp.file (name);
        f.replaceWithText ("x");
        // Must follow the write, which would set the time back to now.
        f.setLastModificationTime (base - juce::RelativeTime::minutes (ageMinutes));
        return f;
    };

    std::vector<juce::File> deadNewest;
    for (int i = 0; i < 3; ++i)
        deadNewest.push_back (make ("plinova-debug-" + juce::String (900000001 + i) + ".log", i));
    std::vector<juce::File> deadOld;
    for (int i = 0; i < 4; ++i)
        deadOld.push_back (make ("plinova-debug-" + juce::String (900000101 + i) + ".log", 100 + i));
    // The parent process is alive and is not this one. Its log is older than all the dead ones, so
    // only the liveness check can save it.
    const auto runningOld = make ("plinova-debug-" + juce::String ((int) ::getppid()) + ".log", 500);
    const auto legacy = make ("plinova-debug.log", 600);
    const auto other = make ("notes.txt", 700);
    // A link named like an old log is not one: it and what it leads to stay.
    test::TempFolder elsewhere;
    const auto theirs = elsewhere.file ("theirs.log");
    ASSERT_TRUE (theirs.replaceWithText ("x"));
    const auto link = temp.file ("plinova-debug-900000201.log");
    ASSERT_TRUE (theirs.createSymbolicLink (link, true));

    // The expectations below rest on these two answers, so they are checked first.
    ASSERT_FALSE (isProcessAlive (900000101));
    ASSERT_TRUE (isProcessAlive ((int) ::getppid()));

    juce::String why;
    const auto folder = RealFolderHandle::open (temp.path(), temp.path(), why);
    ASSERT_TRUE (folder.isOpen()) << why;
    // Seven logs belong to dead processes: the three aged 0 to 2 minutes stay and the four aged
    // 100 to 103 go. If the link counted as a log, the result would be 5.
    EXPECT_EQ (pruneDebugLogs (folder, 3), 4);

    for (const auto& f : deadNewest)
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();
    for (const auto& f : deadOld)
        EXPECT_FALSE (f.existsAsFile()) << f.getFileName();
    EXPECT_TRUE (runningOld.existsAsFile());
    EXPECT_TRUE (legacy.existsAsFile());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (theirs.existsAsFile());

    // Only three dead logs are left, which is within the limit, so a second pass deletes nothing.
    EXPECT_EQ (pruneDebugLogs (folder, 3), 0);
}
// A writer stuck in a write (the log on a share that no longer answers)
// holds the logger's end only its bound, and when the write returns after the
// logger has gone it touches nothing freed. A healthy stop writes every line
// queued before it.
TEST (AsyncFileLogger, AWriterStuckInAWriteHoldsTheEndOnlyItsBound)
{
    test::TempFolder temp;
    const auto file = temp.file ("stuck.log");
    {
        AsyncFileLogger healthy (file);
        for (int i = 0; i < 200; ++i)
            healthy.logMessage ("line " + juce::String (i));
        // A true result means the writer has finished, so the file can be read while the logger
        // object still exists.
        ASSERT_TRUE (healthy.stopWithin (AsyncFileLogger::stopTimeoutMs));
        const auto lines = linesAfterBanner (file);
        ASSERT_EQ (lines.size(), 200);
        EXPECT_EQ (lines[199], "line 199");
    }

    test::StuckReads stuck;
    auto logger = std::make_unique<AsyncFileLogger> (file);
    // Set before the first message, or the writer could write it without meeting the hook.
    logger->setWriteHook (stuck.holdEvery());
    logger->logMessage ("held");
    // Wait until the writer is really inside the hook; stopping earlier could succeed and prove
    // nothing.
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));
    EXPECT_FALSE (logger->stopWithin (50));
    // The logger goes while its writer is still held, so whatever the writer touches after the
    // release has to outlive the logger.
    logger.reset();

    stuck.release();
    // The logger is gone and cannot be asked to wait for its thread, so the test polls for the
    // end.
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    // The write comes after the hook has let it go.
    EXPECT_TRUE (test::logSays (test::logFile (file), "held"));
}
} // namespace plinova

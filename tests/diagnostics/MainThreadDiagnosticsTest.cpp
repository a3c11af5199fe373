/*
 * Drives the diagnostics log from its text helpers through its queue and writer thread to the
 * file, then reads the file back. Logging calls only queue a line, so a test shuts the log down or
 * polls the file before it looks at the result. Lines are taken only between open and shutdown,
 * and the stall watchdog starts only on an open log. The watchdog measures the gap between beats
 * and reports through the same file, with the active scope and the context set beforehand. Pausing
 * the writer or holding it in a write makes a full queue and a stuck disk repeatable.
 */
#include "diagnostics/DiagnosticsLogNames.h"
#include "diagnostics/MainThreadDiagnostics.h"
#include "common/LogWait.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace plinova;

namespace
{
// Blank lines are dropped so that the newline ending the last entry does not count; the size
// checks below therefore count entries. A file that does not exist gives no lines.
juce::StringArray logLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// Cuts the line after the bracket that closes the event name, so the changing time stamp stays out
// of the comparison: "T [ev] a b" gives "a b". A line without "] " gives an empty string.
juce::String detailsOf (const juce::String& line)
{
    return line.fromFirstOccurrenceOf ("] ", false, false);
}
} // namespace

TEST (DiagnosticsLabels, SanitiseLogLabel)
{
    const juce::String fifty = juce::String::repeatedString ("k", 50);
    struct Case { juce::String text; int limit; juce::String expected; };
    // The ~ marks a text that reaches the limit, not only one that passes it: four characters at
    // limit 4 give abcd~, five in all, while three stay bare. A run of white space shrinks to one
    // underscore, and an empty text becomes a dash so that the field is not left blank.
    const Case cases[] = {
        { "", 48, "-" },
        { "my key", 48, "my_key" },
        { "a \t\r\n b", 48, "a_b" },
        { " lead", 48, "_lead" },
        { fifty, 48, juce::String::repeatedString ("k", 48) + "~" },
        { "abcd", 4, "abcd~" },
        { "abc", 4, "abc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseLogLabel (c.text, c.limit), c.expected) << c.text;

    // The 36-character id comes out as its first eight characters, with no ~ to show the cut. The
    // same short form names the log file and fills the instance field.
    EXPECT_EQ (sanitiseInstanceLabel ("3f2a9c1b-77d0-4c4e-9a1e-0b5f2d6c8e41"), "3f2a9c1b");
    EXPECT_EQ (sanitiseInstanceLabel (""), "-");
    EXPECT_EQ (sanitiseInstanceLabel ("a b"), "a_b");
}

TEST (DiagnosticsLabels, LineFormatAndStallLevels)
{
    // Unlike in a label, each control character becomes a space of its own, so the CR LF pair
    // leaves two spaces before the c.
    EXPECT_EQ (formatDiagLine ("T", "ev", "a\tb\r\nc"), "T [ev] a b  c");
    // Empty details leave no trailing space after the bracket.
    EXPECT_EQ (formatDiagLine ("T", "ev", ""), "T [ev]");

    struct Case { double gap; int level; const char* name; };
    // Each band includes its lower bound: 249.9 ms is still none and 250.0 is a warning, 999.0 is
    // a warning and 1000.0 severe.
    const Case cases[] = { { 0.0, 0, "none" }, { 249.9, 0, "none" }, { 250.0, 1, "warning" }, { 999.0, 1, "warning" },
                           { 1000.0, 2, "severe" }, { 2999.0, 2, "severe" }, { 3000.0, 3, "critical" } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (stallSeverityForGap (c.gap), c.level) << c.gap;
        EXPECT_STREQ (stallSeverityName (c.level), c.name);
    }
    EXPECT_EQ (roundGapMs (3499.5), 3500);
    EXPECT_EQ (roundGapMs (3499.4), 3499);
    // A gap that falls back into a lower band raises nothing.
    EXPECT_EQ (risenStallSeverity (1, 1), 0);
    EXPECT_EQ (risenStallSeverity (2, 1), 0);
    // The answer is the new level itself, not the size of the step: going from 1 to 3 reports 3
    // and passes over 2. Zero means there is nothing to report.
    EXPECT_EQ (risenStallSeverity (1, 3), 3);
}

TEST (MainThreadDiagnosticsLog, EventsAndSpansCarryTheContext)
{
    test::TempFolder folder;
    const auto file = folder.file ("logs/mt-diagnostics-" + sanitiseInstanceLabel ("3f2a9c1b-77d0-4c4e-9a1e-0b5f2d6c8e41") + ".log");
    EXPECT_EQ (file.getFileName(), "mt-diagnostics-3f2a9c1b.log");

    MainThreadDiagnostics diagnostics;
    diagnostics.logEvent ("before.open", {}); // closed: nothing
    ASSERT_TRUE (diagnostics.open (file));
    // Setting the context writes no line of its own; it is added to the lines logged from here on.
    diagnostics.setContext ("3f2a9c1b-77d0-4c4e-9a1e-0b5f2d6c8e41", 4242);
    diagnostics.logEvent ("app.start", "version=1.2.9\tbuild=18\nnext");
    diagnostics.logEvent ("app.startup_complete", {});
    diagnostics.logSpan ("ui.refresh_pads", 12.345, "result=ok");
    diagnostics.logEvent (nullptr, "ignored");
    // Shutdown writes out what is queued, so the file is complete when it is read below.
    diagnostics.shutdown();
    diagnostics.logEvent ("after.shutdown", {});

    const auto lines = logLines (file);
    // Six log calls leave three lines: the one before open, the one with a null name and the one
    // after shutdown write nothing.
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_EQ (detailsOf (lines[0]), "instance=3f2a9c1b pid=4242 version=1.2.9 build=18 next");
    EXPECT_TRUE (lines[1].endsWith ("[app.startup_complete] instance=3f2a9c1b pid=4242"));
    // A span puts the context after its own fields, where an event puts it before the details. The
    // duration keeps one decimal, so 12.345 is written as 12.3.
    EXPECT_EQ (detailsOf (lines[2]), "name=ui.refresh_pads duration_ms=12.3 result=ok instance=3f2a9c1b pid=4242");
    // The time stamp: local ISO 8601 with milliseconds and the offset.
    EXPECT_TRUE (juce::Time::fromISO8601 (lines[0].upToFirstOccurrenceOf (" ", false, false)).toMilliseconds() > 0);
    // Checked on the raw text because splitting into lines accepts CR LF as well and would hide a
    // stray CR.
    EXPECT_FALSE (file.loadFileAsString().contains ("\r"));
}

// Control characters below 32 become spaces in the line itself; what else
// ends a line for some reader is escaped as the file is written.
TEST (MainThreadDiagnosticsLog, EachEventIsOneLine)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    MainThreadDiagnostics diagnostics;
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.setContext ("abcdef12", 7);
    // The literals are broken up because a hex escape takes every hex digit that follows: B and D
    // would otherwise become part of the escapes before them. The bytes are U+0085, U+2028 and
    // DEL, followed by a plain newline.
    diagnostics.logEvent ("set.open", juce::String::fromUTF8 ("path=/s/A\xc2\x85" "B\xe2\x80\xa8" "C\x7f" "D\nE"));
    diagnostics.logEvent ("set.open", "path=/s/Show\\2024\\A.plinova");
    diagnostics.shutdown();

    const auto lines = logLines (file);
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("|");
    // The escape is written byte by byte, so U+0085 shows as two escapes and U+2028 as three. The
    // newline before E lies below 32 and has already become a space.
    EXPECT_EQ (detailsOf (lines[0]), "instance=abcdef12 pid=7 path=/s/A\\xC2\\x85B\\xE2\\x80\\xA8C\\x7FD E");
    // Backslashes that belong to the path are neither doubled nor read as escapes.
    EXPECT_EQ (detailsOf (lines[1]), "instance=abcdef12 pid=7 path=/s/Show\\2024\\A.plinova");
}

TEST (MainThreadDiagnosticsLog, FullQueueDropsAndCountsTheNewestLine)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    MainThreadDiagnostics diagnostics;
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.setContext ("abcdef12", 7);
    // With the writer paused nothing leaves the queue while it is filled, so exactly the one event
    // beyond the capacity is refused.
    diagnostics.pauseWriterForTesting (true);
    for (int i = 0; i < (int) MainThreadDiagnostics::queueCapacity + 1; ++i)
        diagnostics.logEvent ("fill", "n=" + juce::String (i));
    diagnostics.pauseWriterForTesting (false);
    // Waiting for the report before shutdown shows that the running writer makes it; the next test
    // covers the report made at shutdown.
    ASSERT_TRUE (test::logSays (test::logFile (file), "mt.diag.dropped"));
    diagnostics.shutdown();

    const auto lines = logLines (file);
    // The capacity's worth of queued lines plus one drop report. The events run from n=0 to
    // n=4096, so index 4095 holds the last one queued, index 4096 the report, and n=4096 is the
    // event lost.
    ASSERT_EQ (lines.size(), (int) MainThreadDiagnostics::queueCapacity + 1);
    EXPECT_TRUE (lines[4095].endsWith ("n=4095"));
    EXPECT_EQ (detailsOf (lines[4096]), "count=1 instance=abcdef12 pid=7");
    EXPECT_FALSE (file.loadFileAsString().contains ("n=4096"));
}

TEST (MainThreadDiagnosticsLog, DroppedLinesStillQueuedAtShutdownAreReported)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    MainThreadDiagnostics diagnostics;
    ASSERT_TRUE (diagnostics.open (file));
    // The pause is not lifted before shutdown, which has to drain the full queue in spite of it.
    diagnostics.pauseWriterForTesting (true);
    for (int i = 0; i < (int) MainThreadDiagnostics::queueCapacity + 3; ++i)
        diagnostics.logEvent ("fill", {});
    diagnostics.shutdown(); // the writer drains the queue; the drop count follows

    const auto lines = logLines (file);
    ASSERT_EQ (lines.size(), (int) MainThreadDiagnostics::queueCapacity + 1);
    // The space after the 3 keeps a longer number such as 30 from matching.
    EXPECT_TRUE (lines[lines.size() - 1].contains ("[mt.diag.dropped] count=3 "));
}

TEST (MainThreadDiagnosticsLog, RotatesPastTwoMebibytes)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt-diagnostics-3f2a9c1b.log");
    const auto rotated = folder.file ("mt-diagnostics-3f2a9c1b.1.log");

    struct Case { juce::int64 size; juce::int64 incoming; bool rotates; };
    // The limit is 2097152 bytes and may be reached but not passed: 2097000 + 200 = 2097200
    // rotates, while 2097000 + 152 lands exactly on it and stays. With no file there is nothing to
    // move aside, however large the incoming text.
    const Case cases[] = { { 2097000, 200, true }, { 2097000, 152, false }, { 0, 3000000, false }, { 2097152, 1, true } };
    for (const auto& c : cases)
    {
        // Five bytes, so a size of 5 afterwards proves the earlier rotated file was left alone; a
        // rotation replaces it with the full log.
        rotated.replaceWithText ("older");
        file.deleteFile();
        if (c.size > 0)
        {
            juce::FileOutputStream out (file);
            juce::MemoryBlock block ((size_t) c.size, true);
            out.write (block.getData(), block.getSize());
        }
        EXPECT_EQ (rotateLogIfLarge (file, c.incoming), c.rotates) << c.size << "+" << c.incoming;
        EXPECT_EQ (rotated.getSize(), c.rotates ? c.size : 5);
        // After a rotation the log's own name is free until the next write creates it again.
        EXPECT_EQ (file.existsAsFile(), ! c.rotates && c.size > 0);
        // The name used on the way must not be left behind, whether or not the file was rotated.
        EXPECT_FALSE (folder.file ("mt-diagnostics-3f2a9c1b.rotating.log").exists());
    }

    // Through the log: the next batch starts a new file.
    {
        juce::FileOutputStream out (file);
        // The 100 characters of detail alone bring this to 2097200 bytes, past the limit before
        // the stamp and event name are counted.
        juce::MemoryBlock block (2097100, true);
        out.write (block.getData(), block.getSize());
    }
    MainThreadDiagnostics diagnostics;
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.logEvent ("after.rotation", juce::String::repeatedString ("x", 100));
    diagnostics.shutdown();
    // The size is unchanged, so no part of the new line went into the old file before it was
    // moved.
    EXPECT_EQ (rotated.getSize(), 2097100);
    const auto lines = logLines (file);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("[after.rotation]"));
}

TEST (MainThreadDiagnosticsLog, PruneKeepsTheNewestEight)
{
    test::TempFolder folder;
    const auto now = juce::Time::getCurrentTime();
    // File i is dated i minutes back, so 0 to 7 are the newest eight and 8 to 11 must go. The
    // names rise as the files get older, so a prune that kept the highest names would fail here.
    for (int i = 0; i < 12; ++i)
    {
        auto f = folder.file ("mt-diagnostics-" + juce::String::toHexString (0x10000000 + i) + ".log");
        f.replaceWithText ("x");
        f.setLastModificationTime (now - juce::RelativeTime::minutes (i));
    }
    folder.file ("other.log").replaceWithText ("x");
    // This one has the prefix but not the extension, and other.log has the extension but not the
    // prefix; neither is counted or deleted.
    folder.file ("mt-diagnostics-notes.txt").replaceWithText ("x");

    juce::String why;
    const auto logs = RealFolderHandle::open (folder.path(), folder.path(), why);
    ASSERT_TRUE (logs.isOpen()) << why;
    EXPECT_EQ (pruneOldLogs (logs, "mt-diagnostics-", 8), 4);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (folder.file ("mt-diagnostics-" + juce::String::toHexString (0x10000000 + i) + ".log").exists(), i < 8) << i;
    EXPECT_TRUE (folder.file ("other.log").exists());
    EXPECT_TRUE (folder.file ("mt-diagnostics-notes.txt").exists());

    // Keeping 0 files under an empty prefix could take every log in the folder, so it deletes
    // nothing, and neither does a negative count or a folder handle that is not open.
    EXPECT_EQ (pruneOldLogs (logs, "", 0), 0);
    EXPECT_EQ (pruneOldLogs (logs, "mt-diagnostics-", -1), 0);
    EXPECT_EQ (pruneOldLogs (RealFolderHandle(), "mt-diagnostics-", 0), 0);
}

TEST (MainThreadDiagnosticsWatchdog, ReportsEachLevelOfAStallAndItsRecovery)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    MainThreadDiagnostics diagnostics;
    diagnostics.startStallWatchdog(); // closed: no watchdog
    EXPECT_FALSE (diagnostics.isStallWatchdogRunning());
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.setContext ("5eed5eed", 99);
    diagnostics.setOpen_ = true;
    diagnostics.startStallWatchdog();
    EXPECT_TRUE (diagnostics.isStallWatchdogRunning());
    diagnostics.setActiveScope ("db.set_save");

    // This thread plays the message thread: it blocks until the watchdog has
    // reported the critical level (a severe or critical line goes straight to
    // the file), then beats again.
    const auto blockedFrom = juce::Time::getMillisecondCounterHiRes();
    // The clock is read before this beat and again after the one that ends the stall, so blockedMs
    // is an upper bound for the gap the watchdog can measure.
    diagnostics.beat();
    ASSERT_TRUE (test::logSays (test::logFile (file), "severity=critical"));
    // The scope is cleared only once the critical line is in the file, so all three stall lines
    // carry it.
    diagnostics.setActiveScope (nullptr);
    diagnostics.beat();
    const auto blockedMs = juce::Time::getMillisecondCounterHiRes() - blockedFrom;
    // Beating goes on during the wait; otherwise the wait itself could grow into a second stall
    // and add lines to the count below.
    ASSERT_TRUE (test::pollUntil ([&] {
        diagnostics.beat();
        return file.loadFileAsString().contains ("mt.stall_recovered");
    }));
    diagnostics.shutdown();

    juce::StringArray stalls;
    juce::String recovered;
    for (const auto& line : logLines (file))
        if (line.contains ("[mt.stall]"))
            stalls.add (detailsOf (line));
        else if (line.contains ("[mt.stall_recovered]"))
            recovered = detailsOf (line);

    ASSERT_EQ (stalls.size(), 3) << stalls.joinIntoString ("\n");
    const char* levels[] = { "warning", "severe", "critical" };
    for (int i = 0; i < 3; ++i)
    {
        // Looked up in the joined text and not by index, because severe and critical lines go
        // straight to the file and may overtake the queued warning.
        EXPECT_TRUE (stalls.joinIntoString ("\n").contains ("severity=" + juce::String (levels[i]))) << levels[i];
        EXPECT_TRUE (stalls[i].contains (" active_scope=db.set_save set_open=1 instance=5eed5eed pid=99")) << stalls[i];
    }
    ASSERT_TRUE (recovered.startsWith ("max_gap_ms="));
    const auto maxGap = recovered.fromFirstOccurrenceOf ("max_gap_ms=", false, false).getIntValue();
    // The gap the watchdog saw is the block, however long a busy machine made it.
    EXPECT_GE (maxGap, 3000);
    // The extra millisecond allows for the gap being rounded to a whole number.
    EXPECT_LE (maxGap, blockedMs + 1.0);
    EXPECT_TRUE (recovered.endsWith (" peak_severity=critical instance=5eed5eed pid=99"));
}

TEST (MainThreadDiagnosticsWatchdog, LoggingFromManyThreadsKeepsEveryLine)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    MainThreadDiagnostics diagnostics;
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.startStallWatchdog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&diagnostics, t] {
            for (int i = 0; i < 200; ++i)
            {
                diagnostics.logSpan ("settings.write", 30.0, "t=" + juce::String (t));
                // The context changes under the other threads' logging, so which pid a line
                // carries is left to chance and the count below goes by the span name alone.
                diagnostics.setContext ("abc", (uint64_t) i);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        diagnostics.beat();
        // The call returns the scope it replaces, which the next line puts back.
        const auto* previous = diagnostics.setActiveScope ("ui.refresh_pads");
        diagnostics.setActiveScope (previous);
        diagnostics.setOpen_ = (i % 2) == 0;
    }
    for (auto& t : threads)
        t.join();
    diagnostics.shutdown();
    int spans = 0;
    for (const auto& line : logLines (file))
        spans += line.contains ("[mt.span] name=settings.write") ? 1 : 0;
    // Four threads with 200 spans each make 800, well within the queue's 4096 places, so a slow
    // writer is no reason for a line to be dropped.
    EXPECT_EQ (spans, 800); // (a slow run may add stall lines too)
}

// A writer stuck in a write (the log on a share that no longer answers) holds
// the log's end only its bound; the watchdog still ends, and when the write
// returns after the log has gone, its thread touches nothing freed.
TEST (MainThreadDiagnosticsLog, AWriterStuckInAWriteHoldsTheEndOnlyItsBound)
{
    test::TempFolder folder;
    const auto file = folder.file ("mt.log");
    test::StuckReads stuck;
    auto diagnostics = std::make_unique<MainThreadDiagnostics>();
    ASSERT_TRUE (diagnostics->open (file));
    diagnostics->startStallWatchdog();
    diagnostics->setWriteHook (stuck.holdEvery());
    diagnostics->logEvent ("app.shutdown", "phase=end");
    // The writer is now inside the held write, so the shutdown below meets a stuck thread and not
    // an idle one.
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));

    // False says the writer had not finished within 50 ms. The watchdog is stopped all the same,
    // as it does not depend on the write.
    EXPECT_FALSE (diagnostics->shutdownWithin (50));
    EXPECT_FALSE (diagnostics->isStallWatchdogRunning());
    // The object goes while its writer thread is still held, so whatever that thread uses
    // afterwards must not belong to the object.
    diagnostics.reset();

    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    // The write comes after the hook has let it go.
    EXPECT_TRUE (test::logSays (test::logFile (file), "phase=end"));
}

#pragma once

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "platform/OpenedRegularFile.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <initializer_list>

namespace plinova::test
{
// A log that another thread or process writes: the program's debug log (its
// logger thread), a diagnostics log (a writer thread of its own), a file a
// child process writes, the lines the program's threads hand the framework's
// logger. Its lines come in the writer's own time: after the state a test
// waited for, and after the lines of any other log. So a test never reads
// such a log once and checks it: it waits with `logSays`, which reads it
// again until it says what the test expects. (What a log must NOT say is
// checked in `text()` once a later line of the same writer has come.)
struct WrittenLog
{
    juce::String name;                  // what a failure calls it
    std::function<juce::String()> read; // the whole log as it is now
    int waitMs = stateWaitMs;           // how long its writer may take to say a line

    juce::String text() const { return read(); }
};

// The text of a log file as it is now, read through the program's one checked
// open: nothing when it is not there yet, is no regular file, or ends inside
// a character its writer has yet to finish (the next read has it whole). A
// test's logs stay far below the gigabyte read at most.
inline juce::String logFileText (const juce::File& file)
{
    constexpr juce::int64 mostBytes = juce::int64 { 1 } << 30;
    juce::String text, why;
    return readWholeTextFile (file, mostBytes, text, why) ? text : juce::String();
}

// One file.
inline WrittenLog logFile (const juce::File& file, int waitMs = stateWaitMs)
{
    return { file.getFullPathName(), [file] { return logFileText (file); }, waitMs };
}

// Every file of a folder that matches `wildcard` (one per writer: the
// diagnostics logs of several instances), one after the other in name order.
inline WrittenLog logFiles (const juce::File& folder, const juce::String& wildcard, int waitMs = stateWaitMs)
{
    return { folder.getChildFile (wildcard).getFullPathName(),
             [folder, wildcard] {
                 auto files = folder.findChildFiles (juce::File::findFiles, false, wildcard);
                 files.sort();
                 juce::String all;
                 for (const auto& file : files)
                     all << logFileText (file);
                 return all;
             },
             waitMs };
}

// The lines a capture has kept, each followed by a line feed.
inline WrittenLog logOf (const LogCapture& capture, int waitMs = stateWaitMs)
{
    return { "the captured log lines",
             [&capture] {
                 juce::String all;
                 for (const auto& line : capture.lines())
                     all << line << "\n";
                 return all;
             },
             waitMs };
}

// How many lines of `text` begin with `prefix`.
inline int linesStartingWith (const juce::String& text, const juce::String& prefix)
{
    int found = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        found += line.startsWith (prefix) ? 1 : 0;
    return found;
}

// Reads `log` again until `holds` is true of its text (`what` says what the
// test waits for), or its writer's time has run out. On the message thread
// the message loop runs meanwhile: the line may come from work posted there.
// A failure names what was awaited and shows the end of the log as last read.
inline ::testing::AssertionResult logSays (const WrittenLog& log, const std::function<bool (const juce::String&)>& holds,
                                           const juce::String& what)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + log.waitMs;
    for (;;)
    {
        const auto text = log.read();
        if (holds (text))
            return ::testing::AssertionSuccess();
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            constexpr int shown = 6000;
            return ::testing::AssertionFailure()
                   << log.name << " did not say " << what << " within " << log.waitMs / 1000 << " s; it says"
                   << (text.length() > shown ? " (its end)" : "") << ":\n"
                   << (text.length() > shown ? text.getLastCharacters (shown) : text);
        }
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && messages->isThisTheMessageThread())
            messages->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
}

// Waits until the log holds `expected`.
inline ::testing::AssertionResult logSays (const WrittenLog& log, const juce::String& expected)
{
    return logSays (log, [&expected] (const juce::String& text) { return text.contains (expected); }, "\"" + expected + "\"");
}

// Waits until the log holds each of `expected`, in any order.
inline ::testing::AssertionResult logSays (const WrittenLog& log, std::initializer_list<juce::String> expected)
{
    juce::StringArray all (expected.begin(), (int) expected.size());
    return logSays (
        log,
        [&all] (const juce::String& text) {
            for (const auto& line : all)
                if (! text.contains (line))
                    return false;
            return true;
        },
        "each of \"" + all.joinIntoString ("\", \"") + "\"");
}

} // namespace plinova::test

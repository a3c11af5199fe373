/*
 * Logs main-thread events and detects stalls without making the logging caller wait for the disk.
 * logEvent and logSpan format a line and queue it; a writer thread takes the queue in batches and
 * appends them to the file. A watchdog thread compares the clock with the last beat, queues mild
 * stalls and writes severe ones itself. Both threads work only on the shared State, so one stuck
 * in a write can be left behind at shutdown. open must come before logging and before
 * startStallWatchdog.
 */
#include "diagnostics/MainThreadDiagnostics.h"

#include "diagnostics/DiagnosticsLogNames.h"
#include "platform/Utf8Text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace plinova
{
namespace
{
juce::String diagTimestamp()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

// Counts one extra byte per line for the line feed; the rotation check uses the sum.
juce::int64 utf8LineBytes (const std::vector<juce::String>& lines)
{
    juce::int64 total = 0;
    for (const auto& line : lines)
        total += (juce::int64) line.getNumBytesAsUTF8() + 1;
    return total;
}

// Appends the lines to the file, each as one line (logLineText) ended by a
// line feed; false when the file could not be opened or written.
bool appendLines (const juce::File& file, const juce::String* lead, const std::vector<juce::String>& lines, int bufferSize)
{
    // The stream adds to the end of an existing file. It is opened and closed on each call, so no
    // handle is left open when the log is rotated.
    juce::FileOutputStream out (file, (size_t) bufferSize);
    if (! out.openedOk())
        return false;
    auto put = [&out] (const juce::String& line) {
        const auto text = logLineText (line);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte ('\n');
    };
    if (lead != nullptr)
        put (*lead);
    for (const auto& line : lines)
        put (line);
    // Buffered text may reach the disk only here, so the status is read after the flush to catch a
    // late failure.
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

// What the log and its two threads share; the threads hold nothing else.
struct MainThreadDiagnostics::State
{
    juce::File file;
    std::atomic<bool> open { false };
    mutable std::mutex fileMutex;
    int64_t writeFailures = 0;
    // Runs with fileMutex held, so the hook must not call getFile or setWriteHook: the mutex is
    // not recursive and the call would deadlock.
    std::function<void()> writeHook; // under fileMutex
    std::mutex queueMutex;
    std::condition_variable queueWake;
    std::vector<juce::String> queue;
    int64_t dropped = 0;
    bool writerStop = false;
    bool writerPaused = false;
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool watchdogStop = false;
    std::atomic<double> lastBeat { 0.0 };
    // Only the pointer is stored, and the watchdog reads the text later from its own thread. The
    // text must therefore outlive its use, as a string literal does.
    std::atomic<const char*> activeScope { nullptr };
    mutable std::mutex contextMutex;
    juce::String instanceLabel;
    uint64_t processId = 0;
    std::atomic<bool> setOpen { false };

    juce::String contextSuffix() const
    {
        // setContext may replace the label on one thread while the writer or the watchdog reads
        // it.
        std::lock_guard<std::mutex> lock (contextMutex);
        return "instance=" + (instanceLabel.isEmpty() ? juce::String ("-") : instanceLabel) + " pid="
             + juce::String ((juce::uint64) processId);
    }

    juce::String buildLine (const char* name, const juce::String& details) const
    {
        return formatDiagLine (diagTimestamp(), name, details);
    }

    // When the queue is full the new line is discarded and counted, and the older ones are kept.
    // The caller waits at most for the mutex, which the writer does not hold while it writes.
    void enqueue (juce::String line)
    {
        std::lock_guard<std::mutex> lock (queueMutex);
        if (queue.size() < queueCapacity)
        {
            queue.push_back (std::move (line));
            queueWake.notify_one();
        }
        else
        {
            ++dropped;
        }
    }

    // Called by both the writer and the watchdog; fileMutex keeps rotation and append together as
    // one step. writeFailures counts lines lost so far. If a batch of 3 fails, the counter is 3;
    // the next batch is then led by a count=3 line, and success brings the counter back to 0. If
    // that batch of 2 fails as well, the counter becomes 5.
    void writeNow (const std::vector<juce::String>& lines)
    {
        if (lines.empty())
            return;
        std::lock_guard<std::mutex> lock (fileMutex);
        if (file == juce::File())
            return;
        if (writeHook)
            writeHook();

        const auto failures = writeFailures;
        juce::String lead;
        if (failures > 0)
            lead = buildLine ("mt.diag.write_failed", "count=" + juce::String (failures) + " " + contextSuffix());

        auto incoming = utf8LineBytes (lines);
        if (failures > 0)
            incoming += (juce::int64) lead.getNumBytesAsUTF8() + 1;
        // Has to come before the append, which opens the file by name and so starts a new one
        // after a rotation.
        rotateLogIfLarge (file, incoming);

        if (appendLines (file, failures > 0 ? &lead : nullptr, lines, 32768))
            writeFailures -= failures;
        else
            writeFailures += (int64_t) lines.size();
    }

    void writerLoop()
    {
        std::vector<juce::String> batch;
        for (;;)
        {
            int64_t droppedNow = 0;
            {
                std::unique_lock<std::mutex> lock (queueMutex);
                // A stop overrides the pause, so lines still queued at shutdown are written before
                // the loop ends.
                queueWake.wait (lock, [this] { return writerStop || (! writerPaused && ! queue.empty()); });
                if (queue.empty())
                    break;
                // Takes the whole queue in one swap and leaves an empty vector behind, so the file
                // is written without holding queueMutex.
                batch.swap (queue);
                droppedNow = dropped;
                dropped = 0;
            }
            if (droppedNow > 0)
                batch.push_back (buildLine ("mt.diag.dropped", "count=" + juce::String (droppedNow) + " " + contextSuffix()));
            writeNow (batch);
            batch.clear();
        }
    }

    // level is the highest severity reported in the current stall. With the last beat at 10000, a
    // check at 10300 sees 300 ms and queues a warning; one at 11050 sees 1050 ms and writes a
    // severe line; one at 11500 reports nothing new. When beats resume and the gap is below 250
    // ms, a recovery line gives the largest gap seen and the peak level.
    void watchdogLoop()
    {
        int level = 0;
        double largestGap = 0.0;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (watchdogMutex);
                // A fixed deadline keeps the period whole when the wait wakes without a reason.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (watchdogPeriodMs);
                watchdogWake.wait_until (lock, deadline, [this] { return watchdogStop; });
                if (watchdogStop)
                    break;
            }

            const auto last = lastBeat.load();
            // No beat has been recorded yet, so there is nothing to measure from.
            if (last <= 0.0)
                continue;
            const auto gap = juce::Time::getMillisecondCounterHiRes() - last;
            const auto severity = stallSeverityForGap (gap);
            largestGap = juce::jmax (largestGap, gap);

            if (risenStallSeverity (level, severity) > 0)
            {
                level = severity;
                const auto* scope = activeScope.load();
                auto line = buildLine ("mt.stall", "severity=" + juce::String (stallSeverityName (severity))
                                                       + " gap_ms=" + juce::String (roundGapMs (gap)) + " active_scope="
                                                       + (scope != nullptr ? juce::String (scope) : juce::String ("none"))
                                                       + " set_open=" + (setOpen.load() ? "1" : "0") + " " + contextSuffix());
                // A severe line goes straight to the file in case the process does not live long
                // enough for the writer. It can therefore appear ahead of lines that were queued
                // earlier.
                if (severity >= 2)
                    writeNow ({ std::move (line) });
                else
                    enqueue (std::move (line));
                continue;
            }
            if (level == 0)
                continue;
            // A gap that has shrunk but is still 250 ms or more does not end the stall; level
            // stays at its peak.
            if (severity == 0)
            {
                enqueue (buildLine ("mt.stall_recovered", "max_gap_ms=" + juce::String (roundGapMs (largestGap))
                                                              + " peak_severity=" + stallSeverityName (level) + " "
                                                              + contextSuffix()));
                level = 0;
                largestGap = 0.0;
            }
        }
    }
};

// setOpen_ is initialised from the shared state, so state_ has to be built first.
MainThreadDiagnostics::MainThreadDiagnostics() : state_ (std::make_shared<State>()), setOpen_ (state_->setOpen) {}

MainThreadDiagnostics::~MainThreadDiagnostics()
{
    shutdown();
}

bool MainThreadDiagnostics::isOpen() const noexcept
{
    return state_->open.load();
}

juce::File MainThreadDiagnostics::getFile() const
{
    std::lock_guard<std::mutex> lock (state_->fileMutex);
    return state_->file;
}

bool MainThreadDiagnostics::open (const juce::File& logFile)
{
    auto& st = *state_;
    if (st.open.load())
        return true;
    logFile.getParentDirectory().createDirectory();
    {
        // Creates the file if needed and finds out early whether it can be opened. The block
        // closes the probe before the writer thread starts.
        juce::FileOutputStream probe (logFile, 1024);
        if (! probe.openedOk())
            return false;
    }
    {
        std::lock_guard<std::mutex> lock (st.fileMutex);
        st.file = logFile;
        st.writeFailures = 0;
    }
    {
        std::lock_guard<std::mutex> lock (st.queueMutex);
        // Left true by an earlier shutdown; unless it is cleared, a new writer would end as soon
        // as its queue is empty.
        st.writerStop = false;
        st.dropped = 0;
    }
    try
    {
        writer_.start (state_, &State::writerLoop);
    }
    catch (const std::system_error&)
    {
        std::lock_guard<std::mutex> lock (st.fileMutex);
        st.file = juce::File();
        return false;
    }
    // Set last, so lines are accepted only once there is a writer to take them.
    st.open = true;
    return true;
}

void MainThreadDiagnostics::setContext (const juce::String& instanceId, uint64_t processId)
{
    // The label is cleaned before the lock is taken, to keep the locked part short.
    const auto label = sanitiseInstanceLabel (instanceId);
    std::lock_guard<std::mutex> lock (state_->contextMutex);
    state_->instanceLabel = label;
    state_->processId = processId;
}

juce::String MainThreadDiagnostics::contextSuffix() const
{
    return state_->contextSuffix();
}

void MainThreadDiagnostics::logEvent (const char* name, const juce::String& details)
{
    if (! state_->open.load() || name == nullptr)
        return;
    auto text = contextSuffix();
    if (details.isNotEmpty())
        text << " " << details;
    state_->enqueue (state_->buildLine (name, text));
}

void MainThreadDiagnostics::logSpan (const char* name, double durationMs, const juce::String& details)
{
    if (! state_->open.load() || name == nullptr)
        return;
    juce::String text;
    text << "name=" << name << " duration_ms=" << juce::String (durationMs, 1);
    if (details.isNotEmpty())
        text << " " << details;
    text << " " << contextSuffix();
    state_->enqueue (state_->buildLine ("mt.span", text));
}

// Returns the previous scope so that a nested scope can put it back when it ends.
const char* MainThreadDiagnostics::setActiveScope (const char* scope) noexcept
{
    return state_->activeScope.exchange (scope);
}

const char* MainThreadDiagnostics::activeScope() const noexcept
{
    return state_->activeScope.load();
}

double MainThreadDiagnostics::beat() noexcept
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    state_->lastBeat.store (now);
    return now;
}

double MainThreadDiagnostics::lastBeat() const noexcept
{
    return state_->lastBeat.load();
}

void MainThreadDiagnostics::pauseWriterForTesting (bool paused)
{
    std::lock_guard<std::mutex> lock (state_->queueMutex);
    state_->writerPaused = paused;
    // A writer that is already waiting checks the flag only when woken.
    state_->queueWake.notify_all();
}

void MainThreadDiagnostics::setWriteHook (std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock (state_->fileMutex);
    state_->writeHook = std::move (hook);
}

void MainThreadDiagnostics::startStallWatchdog()
{
    auto& st = *state_;
    if (! st.open.load() || ! watchdog_.empty())
        return;
    {
        std::lock_guard<std::mutex> lock (st.watchdogMutex);
        st.watchdogStop = false;
    }
    // Without a fresh beat the watchdog could measure from an old one and report a stall that
    // began before it was started.
    beat();
    try
    {
        watchdog_.start (state_, &State::watchdogLoop);
    }
    catch (const std::system_error&)
    {
        // The log goes on working without stall detection, and this line records why no stalls
        // will appear.
        st.enqueue (st.buildLine ("mt.diag.watchdog_unavailable", contextSuffix() + " reason=thread_start_failed"));
    }
}

// A thread left running holds only the shared state.
bool MainThreadDiagnostics::stopStallWatchdogWithin (int timeoutMs)
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the watchdog's
        // check of the flag and its wait.
        std::lock_guard<std::mutex> lock (state_->watchdogMutex);
        state_->watchdogStop = true;
        state_->watchdogWake.notify_all();
    }
    return watchdog_.joinEndedLeavingTheRest (timeoutMs);
}

void MainThreadDiagnostics::stopStallWatchdog()
{
    stopStallWatchdogWithin (stopTimeoutMs);
}

void MainThreadDiagnostics::shutdown()
{
    shutdownWithin (stopTimeoutMs);
}

bool MainThreadDiagnostics::shutdownWithin (int timeoutMs)
{
    auto& st = *state_;
    // One deadline covers both threads: of 2000 ms, a watchdog that takes 500 leaves 1500 for the
    // writer.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    const auto left = [deadline] { return (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes()); };

    // The watchdog goes first because it queues lines itself; the writer can then still write
    // them.
    const bool watchdogEnded = stopStallWatchdogWithin (left());

    // exchange lets only one call see an open log, so a second shutdown, such as the destructor's,
    // does not write the final counts again.
    const bool wasOpen = st.open.exchange (false);
    {
        std::lock_guard<std::mutex> lock (st.queueMutex);
        st.writerStop = true;
        st.queueWake.notify_all();
    }
    const bool writerEnded = writer_.joinEndedLeavingTheRest (left());
    if (! wasOpen)
        return watchdogEnded && writerEnded;
    // A thread stuck in a write may hold the file: the final counts are
    // written only when both have ended.
    if (! (watchdogEnded && writerEnded))
        return false;

    int64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock (st.queueMutex);
        // Covers lines refused since the writer last took the count; the writer reports a count
        // only together with a batch.
        dropped = st.dropped;
    }
    std::lock_guard<std::mutex> lock (st.fileMutex);
    const auto failures = st.writeFailures;
    std::vector<juce::String> lines;
    if (dropped >= 1)
        lines.push_back (st.buildLine ("mt.diag.dropped", "count=" + juce::String (dropped) + " " + contextSuffix()));
    if (failures > 0)
        lines.push_back (st.buildLine ("mt.diag.write_failed", "count=" + juce::String (failures) + " " + contextSuffix()));
    if (! lines.empty() && st.file != juce::File() && appendLines (st.file, nullptr, lines, 1024))
    {
        // queueMutex is taken here while fileMutex is held. No method takes them the other way
        // round, and it must stay so, or two threads could deadlock.
        std::lock_guard<std::mutex> queueLock (st.queueMutex);
        // Subtracting, rather than setting zero, keeps lines dropped since the count was read.
        st.dropped -= dropped;
        st.writeFailures -= failures;
    }
    // True says that both threads have ended, not that the final counts reached the file.
    return true;
}
} // namespace plinova

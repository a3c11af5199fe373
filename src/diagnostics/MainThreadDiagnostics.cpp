#include "diagnostics/MainThreadDiagnostics.h"

#include "diagnostics/DiagnosticsLogNames.h"
#include "platform/Utf8Text.h"

#include <chrono>

namespace plinova
{
namespace
{
juce::String diagTimestamp()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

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
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

MainThreadDiagnostics::MainThreadDiagnostics() = default;

MainThreadDiagnostics::~MainThreadDiagnostics()
{
    shutdown();
}

juce::File MainThreadDiagnostics::getFile() const
{
    std::lock_guard<std::mutex> lock (fileMutex_);
    return file_;
}

bool MainThreadDiagnostics::open (const juce::File& logFile)
{
    if (open_.load())
        return true;
    logFile.getParentDirectory().createDirectory();
    {
        juce::FileOutputStream probe (logFile, 1024);
        if (! probe.openedOk())
            return false;
    }
    {
        std::lock_guard<std::mutex> lock (fileMutex_);
        file_ = logFile;
        writeFailures_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock (queueMutex_);
        writerStop_ = false;
        dropped_ = 0;
    }
    try
    {
        writer_ = std::thread ([this] { writerLoop(); });
    }
    catch (const std::system_error&)
    {
        std::lock_guard<std::mutex> lock (fileMutex_);
        file_ = juce::File();
        return false;
    }
    open_ = true;
    return true;
}

void MainThreadDiagnostics::setContext (const juce::String& instanceId, uint64_t processId)
{
    const auto label = sanitiseInstanceLabel (instanceId);
    std::lock_guard<std::mutex> lock (contextMutex_);
    instanceLabel_ = label;
    processId_ = processId;
}

juce::String MainThreadDiagnostics::contextSuffix() const
{
    std::lock_guard<std::mutex> lock (contextMutex_);
    return "instance=" + (instanceLabel_.isEmpty() ? juce::String ("-") : instanceLabel_) + " pid="
         + juce::String ((juce::uint64) processId_);
}

juce::String MainThreadDiagnostics::buildLine (const char* name, const juce::String& details) const
{
    return formatDiagLine (diagTimestamp(), name, details);
}

void MainThreadDiagnostics::logEvent (const char* name, const juce::String& details)
{
    if (! open_.load() || name == nullptr)
        return;
    auto text = contextSuffix();
    if (details.isNotEmpty())
        text << " " << details;
    enqueue (buildLine (name, text));
}

void MainThreadDiagnostics::logSpan (const char* name, double durationMs, const juce::String& details)
{
    if (! open_.load() || name == nullptr)
        return;
    juce::String text;
    text << "name=" << name << " duration_ms=" << juce::String (durationMs, 1);
    if (details.isNotEmpty())
        text << " " << details;
    text << " " << contextSuffix();
    enqueue (buildLine ("mt.span", text));
}

const char* MainThreadDiagnostics::setActiveScope (const char* scope) noexcept
{
    return activeScope_.exchange (scope);
}

double MainThreadDiagnostics::beat() noexcept
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    lastBeat_.store (now);
    return now;
}

void MainThreadDiagnostics::enqueue (juce::String line)
{
    std::lock_guard<std::mutex> lock (queueMutex_);
    if (queue_.size() < queueCapacity)
    {
        queue_.push_back (std::move (line));
        queueWake_.notify_one();
    }
    else
    {
        ++dropped_;
    }
}

void MainThreadDiagnostics::pauseWriterForTesting (bool paused)
{
    std::lock_guard<std::mutex> lock (queueMutex_);
    writerPaused_ = paused;
    queueWake_.notify_all();
}

void MainThreadDiagnostics::writerLoop()
{
    std::vector<juce::String> batch;
    for (;;)
    {
        int64_t droppedNow = 0;
        {
            std::unique_lock<std::mutex> lock (queueMutex_);
            queueWake_.wait (lock, [this] { return writerStop_ || (! writerPaused_ && ! queue_.empty()); });
            if (queue_.empty())
                return;
            batch.swap (queue_);
            droppedNow = dropped_;
            dropped_ = 0;
        }
        if (droppedNow > 0)
            batch.push_back (buildLine ("mt.diag.dropped", "count=" + juce::String (droppedNow) + " " + contextSuffix()));
        writeNow (batch);
        batch.clear();
    }
}

void MainThreadDiagnostics::writeNow (const std::vector<juce::String>& lines)
{
    if (lines.empty())
        return;
    std::lock_guard<std::mutex> lock (fileMutex_);
    if (file_ == juce::File())
        return;

    const auto failures = writeFailures_;
    juce::String lead;
    if (failures > 0)
        lead = buildLine ("mt.diag.write_failed", "count=" + juce::String (failures) + " " + contextSuffix());

    auto incoming = utf8LineBytes (lines);
    if (failures > 0)
        incoming += (juce::int64) lead.getNumBytesAsUTF8() + 1;
    rotateLogIfLarge (file_, incoming);

    if (appendLines (file_, failures > 0 ? &lead : nullptr, lines, 32768))
        writeFailures_ -= failures;
    else
        writeFailures_ += (int64_t) lines.size();
}

void MainThreadDiagnostics::startStallWatchdog()
{
    if (! open_.load() || watchdog_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock (watchdogMutex_);
        watchdogStop_ = false;
    }
    beat();
    try
    {
        watchdog_ = std::thread ([this] { watchdogLoop(); });
    }
    catch (const std::system_error&)
    {
        enqueue (buildLine ("mt.diag.watchdog_unavailable", contextSuffix() + " reason=thread_start_failed"));
    }
}

void MainThreadDiagnostics::stopStallWatchdog()
{
    {
        std::lock_guard<std::mutex> lock (watchdogMutex_);
        watchdogStop_ = true;
        watchdogWake_.notify_all();
    }
    if (watchdog_.joinable())
        watchdog_.join();
}

void MainThreadDiagnostics::watchdogLoop()
{
    int level = 0;
    double largestGap = 0.0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (watchdogMutex_);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (watchdogPeriodMs);
            watchdogWake_.wait_until (lock, deadline, [this] { return watchdogStop_; });
            if (watchdogStop_)
                return;
        }

        const auto last = lastBeat_.load();
        if (last <= 0.0)
            continue;
        const auto gap = juce::Time::getMillisecondCounterHiRes() - last;
        const auto severity = stallSeverityForGap (gap);
        largestGap = juce::jmax (largestGap, gap);

        if (risenStallSeverity (level, severity) > 0)
        {
            level = severity;
            const auto* scope = activeScope_.load();
            auto line = buildLine ("mt.stall", "severity=" + juce::String (stallSeverityName (severity))
                                                   + " gap_ms=" + juce::String (roundGapMs (gap)) + " active_scope="
                                                   + (scope != nullptr ? juce::String (scope) : juce::String ("none"))
                                                   + " set_open=" + (setOpen_.load() ? "1" : "0") + " " + contextSuffix());
            if (severity >= 2)
                writeNow ({ std::move (line) });
            else
                enqueue (std::move (line));
            continue;
        }
        if (level == 0)
            continue;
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

void MainThreadDiagnostics::shutdown()
{
    stopStallWatchdog();

    if (! open_.exchange (false))
    {
        if (writer_.joinable())
            writer_.join();
        return;
    }

    {
        std::lock_guard<std::mutex> lock (queueMutex_);
        writerStop_ = true;
        queueWake_.notify_all();
    }
    if (writer_.joinable())
        writer_.join();

    int64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock (queueMutex_);
        dropped = dropped_;
    }
    std::lock_guard<std::mutex> lock (fileMutex_);
    const auto failures = writeFailures_;
    std::vector<juce::String> lines;
    if (dropped >= 1)
        lines.push_back (buildLine ("mt.diag.dropped", "count=" + juce::String (dropped) + " " + contextSuffix()));
    if (failures > 0)
        lines.push_back (buildLine ("mt.diag.write_failed", "count=" + juce::String (failures) + " " + contextSuffix()));
    if (! lines.empty() && file_ != juce::File() && appendLines (file_, nullptr, lines, 1024))
    {
        std::lock_guard<std::mutex> queueLock (queueMutex_);
        dropped_ -= dropped;
        writeFailures_ -= failures;
    }
}
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace plinova
{
// The message thread's log of one instance ("mt-diagnostics-<label>.log" in
// the logs folder): events, timed spans and stall reports, one line each.
// Lines are built on the caller's thread and handed to a writer thread through
// a bounded queue, so the message thread never waits on the disk. A watchdog
// thread expects the message thread's heartbeat every tick and reports a late
// one as "mt.stall" (severe and critical lines go straight to the file) and
// its return as "mt.stall_recovered".
//
// logEvent and logSpan may be called from any thread.
class MainThreadDiagnostics
{
public:
    static constexpr size_t queueCapacity = 4096;
    static constexpr int watchdogPeriodMs = 100;

    MainThreadDiagnostics();
    ~MainThreadDiagnostics();

    MainThreadDiagnostics (const MainThreadDiagnostics&) = delete;
    MainThreadDiagnostics& operator= (const MainThreadDiagnostics&) = delete;

    // Opens the log and starts its writer; does nothing when already open.
    // False when the log stays closed (the file or the writer failed).
    bool open (const juce::File& logFile);
    bool isOpen() const noexcept { return open_.load(); }
    // Timed scopes only run while the log is open.
    bool isEnabled() const noexcept { return isOpen(); }
    juce::File getFile() const;

    void setContext (const juce::String& instanceId, uint64_t processId);
    // "instance=<label or -> pid=<pid>".
    juce::String contextSuffix() const;

    void logEvent (const char* name, const juce::String& details);
    void logSpan (const char* name, double durationMs, const juce::String& details);

    // Swaps in the name of the scope now running (null for none) and returns
    // the previous one; callers pass string literals.
    const char* setActiveScope (const char* scope) noexcept;
    const char* activeScope() const noexcept { return activeScope_.load(); }

    // The message thread's heartbeat: the high-resolution millisecond counter now.
    double beat() noexcept;
    double lastBeat() const noexcept { return lastBeat_.load(); }

    void startStallWatchdog();
    void stopStallWatchdog();
    bool isStallWatchdogRunning() const noexcept { return watchdog_.joinable(); }

    // Stops the watchdog, writes every queued line, then the final counts of
    // dropped and lost lines; the log is closed afterwards. The destructor
    // calls it.
    void shutdown();
    void close() { shutdown(); }

    // Tests: hold the writer before it takes the next batch, so lines wait.
    void pauseWriterForTesting (bool paused);

    // Whether a Set is open (written by the owner's tick, read by the watchdog).
    std::atomic<bool> setOpen_ { false };

private:
    void enqueue (juce::String line);
    void writeNow (const std::vector<juce::String>& lines);
    void writerLoop();
    void watchdogLoop();
    juce::String buildLine (const char* name, const juce::String& details) const;

    juce::File file_;
    std::atomic<bool> open_ { false };
    mutable std::mutex fileMutex_;
    int64_t writeFailures_ = 0;
    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::vector<juce::String> queue_;
    int64_t dropped_ = 0;
    bool writerStop_ = false;
    bool writerPaused_ = false;
    std::thread writer_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    bool watchdogStop_ = false;
    std::thread watchdog_;
    std::atomic<double> lastBeat_ { 0.0 };
    std::atomic<const char*> activeScope_ { nullptr };
    mutable std::mutex contextMutex_;
    juce::String instanceLabel_;
    uint64_t processId_ = 0;
};
} // namespace plinova

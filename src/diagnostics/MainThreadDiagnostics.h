#pragma once

#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace plinova
{
// The message thread's log of one instance ("mt-diagnostics-<label>.log" in
// the logs folder): events, timed spans and stall reports, one line each.
// Lines are built on the caller's thread and handed to a writer thread through
// a bounded queue, so the message thread never waits on the disk. A watchdog
// thread expects the message thread's heartbeat every tick and reports a late
// one as "mt.stall" (severe and critical lines go straight to the file) and
// its return as "mt.stall_recovered". The two threads hold only the log's
// shared state: one stuck in a write (the log on a share that no longer
// answers) is left running at the end, which waits for it only its bound.
//
// logEvent and logSpan may be called from any thread.
class MainThreadDiagnostics
{
public:
    static constexpr size_t queueCapacity = 4096;
    static constexpr int watchdogPeriodMs = 100;
    // How long the end waits for the writer to write the last lines, and
    // for the watchdog to end.
    static constexpr int stopTimeoutMs = 5000;

    MainThreadDiagnostics();
    ~MainThreadDiagnostics();

    MainThreadDiagnostics (const MainThreadDiagnostics&) = delete;
    MainThreadDiagnostics& operator= (const MainThreadDiagnostics&) = delete;

    // Opens the log and starts its writer; does nothing when already open.
    // False when the log stays closed (the file or the writer failed).
    bool open (const juce::File& logFile);
    bool isOpen() const noexcept;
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
    const char* activeScope() const noexcept;

    // The message thread's heartbeat: the high-resolution millisecond counter now.
    double beat() noexcept;
    double lastBeat() const noexcept;

    void startStallWatchdog();
    void stopStallWatchdog();
    bool isStallWatchdogRunning() const noexcept { return ! watchdog_.empty(); }

    // Stops the watchdog, writes every queued line, then the final counts of
    // dropped and lost lines; the log is closed afterwards. The destructor
    // calls it. As shutdownWithin (stopTimeoutMs).
    void shutdown();
    void close() { shutdown(); }
    // The same, waiting for each thread within `timeoutMs`; false when one
    // still runs then (stuck in a write): it is left running, the final
    // counts are not written, and later calls wait for it no more.
    bool shutdownWithin (int timeoutMs);

    // Tests: hold the writer before it takes the next batch, so lines wait.
    void pauseWriterForTesting (bool paused);
    // Tests: called on the writing thread before each write to the file.
    void setWriteHook (std::function<void()> hook);

private:
    struct State;

    // Asks the watchdog to end and waits for it within timeoutMs; false (and
    // the thread left running) when it has not ended.
    bool stopStallWatchdogWithin (int timeoutMs);

    std::shared_ptr<State> state_;
    EndSignalledThreads<State> writer_;
    EndSignalledThreads<State> watchdog_;

public:
    // Whether a Set is open (written by the owner's tick, read by the watchdog).
    std::atomic<bool>& setOpen_;
};
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plinova
{
// The message thread's event log of one instance ("mt-diagnostics-<label>.log"
// in the logs folder): events and timed spans, one line each, written by a
// thread of its own so the message thread only queues. It also holds the
// message thread's heartbeat and the name of the scope running now, which the
// stall watchdog reads.
//
// logEvent and logSpan may be called from any thread.
class MainThreadDiagnostics
{
public:
    MainThreadDiagnostics();
    ~MainThreadDiagnostics();

    MainThreadDiagnostics (const MainThreadDiagnostics&) = delete;
    MainThreadDiagnostics& operator= (const MainThreadDiagnostics&) = delete;

    // Creates the folder, opens the file for appending and starts the writer.
    // False (and nothing logged from then on) when the file cannot be written.
    bool open (const juce::File& file);
    bool isOpen() const noexcept { return open_.load(); }
    // Timed scopes only run while the log is enabled (open).
    bool isEnabled() const noexcept { return isOpen(); }
    const juce::File& getFile() const noexcept { return file_; }

    void setContext (const juce::String& instanceId, int processId);

    void logEvent (const char* name, const juce::String& details);
    void logSpan (const char* name, double ms, const juce::String& details);

    // Swaps in the name of the scope now running (null for none) and returns
    // the previous one.
    const char* setActiveScope (const char* name) noexcept;
    const char* activeScope() const noexcept { return activeScope_.load(); }

    // The message thread's heartbeat (every tick and every layout).
    void beat() noexcept;
    juce::uint32 lastBeatMs() const noexcept { return lastBeatMs_.load(); }

    // The stall watchdog is armed here; the stall reports themselves are added
    // by the watchdog's own work.
    void startStallWatchdog() noexcept { watchdogArmed_ = true; }
    bool isStallWatchdogArmed() const noexcept { return watchdogArmed_.load(); }

    // Writes every queued line and stops the writer (the destructor does this).
    void close();

private:
    void enqueue (const juce::String& line);
    void writerLoop();

    juce::File file_;
    std::atomic<bool> open_ { false };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<juce::String> pending_;
    bool stopping_ = false;
    std::thread writer_;
    std::unique_ptr<juce::FileOutputStream> stream_;
    juce::String context_;
    std::atomic<const char*> activeScope_ { nullptr };
    std::atomic<juce::uint32> lastBeatMs_ { 0 };
    std::atomic<bool> watchdogArmed_ { false };
};
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace plinova
{
// The message thread's diagnostics log: event lines and "mt.span" lines with the
// duration of timed message-thread work, plus the name of the scope running now.
// While the log is not open nothing is written. Lines are appended as they come,
// under a lock; the active scope is an atomic so another thread may read it.
class MainThreadDiagnostics
{
public:
    MainThreadDiagnostics() = default;
    ~MainThreadDiagnostics();

    MainThreadDiagnostics (const MainThreadDiagnostics&) = delete;
    MainThreadDiagnostics& operator= (const MainThreadDiagnostics&) = delete;

    // Creates the folder and opens the file for appending; false when it cannot.
    bool open (const juce::File& file);
    void close();
    bool isEnabled() const;

    // The instance context written at the end of every line.
    void setContext (const juce::String& instanceId, juce::int64 pid);

    // Swaps in the name of the scope now running (nullptr for none); answers the previous one.
    const char* setActiveScope (const char* name);
    const char* activeScope() const;

    void logEvent (const char* name, const juce::String& details);
    // "mt.span name=<name> duration_ms=<ms, one decimal>[ <details>] <context>"
    void logSpan (const char* name, double milliseconds, const juce::String& details);

private:
    void writeLine (const juce::String& kind, const juce::String& body);

    mutable juce::CriticalSection lock_;
    std::unique_ptr<juce::FileOutputStream> out_;
    juce::String context_;
    std::atomic<const char*> activeScope_ { nullptr };
};
} // namespace plinova

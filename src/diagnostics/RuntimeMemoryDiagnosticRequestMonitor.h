#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// Lets a tester ask a running instance for a memory snapshot without the
// user interface: a thread polls for a request file, claims it and queues the
// reason written in its first line; the owner pops the reasons and writes the
// "[runtime.memory]" line. Nothing in the program creates one by default.
class RuntimeMemoryDiagnosticRequestMonitor : public juce::Thread
{
public:
    RuntimeMemoryDiagnosticRequestMonitor();
    ~RuntimeMemoryDiagnosticRequestMonitor() override;

    // Watches the file every `intervalMs` (50 to 60000 ms); restarts a
    // running monitor and forgets reasons not yet popped.
    void start (const juce::File& requestFile, int intervalMs);
    // True when the thread ended within the time (or was not running).
    bool stop (int timeoutMs);
    // The oldest reason not yet popped; false when there is none.
    bool popReason (juce::String& reason);

    void run() override;

private:
    juce::CriticalSection settingsLock_;
    juce::File requestFile_;
    int intervalMs_ = 1000;
    juce::WaitableEvent wake_;
    juce::CriticalSection reasonsLock_;
    std::vector<juce::String> reasons_;
};

// Moves the request to "<name>.claimed", reads at most `maxBytes` (up to 1024)
// of it, deletes it and hands out its first line trimmed ("request-file" when
// empty). False when there is no request or it could not be claimed.
bool claimRequestFile (const juce::File& requestFile, juce::String& reason, int maxBytes);
} // namespace plinova

#pragma once

#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plinova
{
// The program's logger: logMessage only queues the line under a short lock, and a
// writer thread of its own appends the lines in arrival order to the debug log
// file through a juce::FileLogger, each as one line (logLineText: a character
// that would end or break it is escaped). Destruction writes every line
// queued so far before the thread ends, and uninstalls the logger first when it
// is the framework's current one. The writer holds only the logger's shared
// state: one stuck in a write (the log on a share that no longer answers) is
// left running at the end, which waits for it only its bound.
class AsyncFileLogger : public juce::Logger
{
public:
    static constexpr const char* welcomeMessage = "Plinova debug log";
    // How long the end waits for the writer to write the last lines.
    static constexpr int stopTimeoutMs = 5000;

    // Opens the file (a banner starts it) and starts the writer thread. The file is
    // not deleted first: the caller decides whether a run starts a fresh log.
    explicit AsyncFileLogger (const juce::File& logFile);
    // Uninstalls the logger when it is current, then stops the writer within
    // stopTimeoutMs unless a stop came before; a writer still running is left.
    ~AsyncFileLogger() override;

    AsyncFileLogger (const AsyncFileLogger&) = delete;
    AsyncFileLogger& operator= (const AsyncFileLogger&) = delete;

    void logMessage (const juce::String& line) override;

    // Waits until every line queued so far is in the file, at most
    // `timeoutMs`; true when they are.
    bool flush (int timeoutMs);

    // The end: the writer writes every line queued so far and ends, waited
    // for within `timeoutMs`; false when it still runs then (stuck in a
    // write). Lines logged afterwards are not written.
    bool stopWithin (int timeoutMs);

    const juce::File& getLogFile() const noexcept;

    // Tests: called on the writer's thread before each batch of lines.
    void setWriteHook (std::function<void()> hook);

private:
    struct State;

    std::shared_ptr<State> state_;
    EndSignalledThreads<State> writer_;
    bool stopped_ = false;
};
} // namespace plinova

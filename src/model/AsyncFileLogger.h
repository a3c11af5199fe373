#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace plinova
{
// The program's logger: logMessage only queues the line under a short lock, and a
// writer thread of its own appends the lines in arrival order to the debug log
// file through a juce::FileLogger, each as one line (logLineText: a character
// that would end or break it is escaped). Destruction writes every line
// queued so far before the thread ends, and uninstalls the logger first when it
// is the framework's current one.
class AsyncFileLogger : public juce::Logger
{
public:
    static constexpr const char* welcomeMessage = "Plinova debug log";

    // Opens the file (a banner starts it) and starts the writer thread. The file is
    // not deleted first: the caller decides whether a run starts a fresh log.
    explicit AsyncFileLogger (const juce::File& logFile);
    ~AsyncFileLogger() override;

    AsyncFileLogger (const AsyncFileLogger&) = delete;
    AsyncFileLogger& operator= (const AsyncFileLogger&) = delete;

    void logMessage (const juce::String& line) override;

    // Waits until every line queued so far is in the file, at most
    // `timeoutMs`; true when they are.
    bool flush (int timeoutMs);

    const juce::File& getLogFile() const noexcept { return fileLogger_.getLogFile(); }

private:
    void writerLoop();

    juce::FileLogger fileLogger_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    juce::Array<juce::String> pending_;
    juce::int64 queuedCount_ = 0;
    juce::int64 writtenCount_ = 0;
    bool stopping_ = false;
    std::thread writer_;
};
} // namespace plinova

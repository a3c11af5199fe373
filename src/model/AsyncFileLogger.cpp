/*
 * Takes log lines from calling threads into a queue under one mutex and lets a single writer
 * thread append them in batches. The writer swaps the queue out, writes it unlocked and then
 * counts the lines, and flush waits on those counts. A stop is obeyed only once the queue is
 * empty. Logger and writer share ownership of the state, so a writer that outlives the logger
 * still has valid memory.
 */
#include "model/AsyncFileLogger.h"

#include "platform/Utf8Text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace plinova
{
// What the logger and its writer share; the writer holds nothing else.
struct AsyncFileLogger::State
{
    // The -1 tells juce::FileLogger not to trim an existing file when it opens it.
    explicit State (const juce::File& logFile) : fileLogger (logFile, welcomeMessage, -1) {}

    juce::FileLogger fileLogger;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    juce::Array<juce::String> pending;
    // Running totals, not queue lengths: if 5 lines are queued and 3 written, a flush waits until
    // writtenCount reaches 5, and lines queued later do not prolong it.
    juce::int64 queuedCount = 0;
    juce::int64 writtenCount = 0;
    bool stopping = false;
    std::function<void()> writeHook;

    void writerLoop()
    {
        pthread_setname_np (pthread_self(), "Plinova logger");

        juce::Array<juce::String> batch;
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! pending.isEmpty(); });

            // Stopping and nothing left: every line queued before the stop is written.
            if (pending.isEmpty())
                break;

            batch.swapWith (pending);
            // Copied under the lock, because setWriteHook may replace the hook while the writer
            // runs unlocked.
            const auto hook = writeHook;
            lock.unlock();

            if (hook)
                hook();
            // One message is one line, whatever it holds.
            for (const auto& line : batch)
                fileLogger.logMessage (logLineText (line));
            const auto count = batch.size();
            batch.clearQuick();

            lock.lock();
            // Counted only after the batch went to the file logger; counting at the swap would let
            // flush return too early.
            writtenCount += count;
            written.notify_all();
        }
    }
};

AsyncFileLogger::AsyncFileLogger (const juce::File& logFile) : state_ (std::make_shared<State> (logFile))
{
    writer_.start (state_, &State::writerLoop);
}

AsyncFileLogger::~AsyncFileLogger()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);

    // A writer still running (stuck in a write) is left to end on its own.
    stopWithin (stopped_ ? 0 : stopTimeoutMs);
}

void AsyncFileLogger::logMessage (const juce::String& line)
{
    {
        std::lock_guard<std::mutex> lock (state_->mutex);
        state_->pending.add (line);
        ++state_->queuedCount;
    }
    state_->wake.notify_one();
}

bool AsyncFileLogger::flush (int timeoutMs)
{
    auto& s = *state_;
    std::unique_lock<std::mutex> lock (s.mutex);
    const auto target = s.queuedCount;
    return s.written.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&s, target] { return s.writtenCount >= target; });
}

bool AsyncFileLogger::stopWithin (int timeoutMs)
{
    stopped_ = true;
    {
        // Setting the flag under the mutex keeps the wake from falling between the writer's test
        // of its condition and its sleep.
        std::lock_guard<std::mutex> lock (state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    return writer_.joinEnded (timeoutMs);
}

const juce::File& AsyncFileLogger::getLogFile() const noexcept
{
    return state_->fileLogger.getLogFile();
}

void AsyncFileLogger::setWriteHook (std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock (state_->mutex);
    state_->writeHook = std::move (hook);
}
} // namespace plinova

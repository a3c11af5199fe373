#include "model/AsyncFileLogger.h"

#include "platform/Utf8Text.h"

#include <chrono>
#include <pthread.h>

namespace plinova
{
AsyncFileLogger::AsyncFileLogger (const juce::File& logFile)
    : fileLogger_ (logFile, welcomeMessage, -1)
{
    writer_ = std::thread ([this] { writerLoop(); });
}

AsyncFileLogger::~AsyncFileLogger()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);

    std::unique_lock<std::mutex> lock (mutex_);
    if (! stopping_)
    {
        stopping_ = true;
        lock.unlock();
        wake_.notify_one();
        if (writer_.joinable())
            writer_.join();
    }
}

void AsyncFileLogger::logMessage (const juce::String& line)
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        pending_.add (line);
        ++queuedCount_;
    }
    wake_.notify_one();
}

bool AsyncFileLogger::flush (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex_);
    const auto target = queuedCount_;
    return written_.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this, target] { return writtenCount_ >= target; });
}

void AsyncFileLogger::writerLoop()
{
    pthread_setname_np (pthread_self(), "Plinova logger");

    juce::Array<juce::String> batch;
    std::unique_lock<std::mutex> lock (mutex_);

    for (;;)
    {
        wake_.wait (lock, [this] { return stopping_ || ! pending_.isEmpty(); });

        // Stopping and nothing left: every line queued before the stop is written.
        if (pending_.isEmpty())
            return;

        batch.swapWith (pending_);
        lock.unlock();

        // One message is one line, whatever it holds.
        for (const auto& line : batch)
            fileLogger_.logMessage (logLineText (line));
        const auto written = batch.size();
        batch.clearQuick();

        lock.lock();
        writtenCount_ += written;
        written_.notify_all();
    }
}
} // namespace plinova

#include "diagnostics/MainThreadDiagnostics.h"

namespace plinova
{
MainThreadDiagnostics::MainThreadDiagnostics() = default;

MainThreadDiagnostics::~MainThreadDiagnostics()
{
    close();
}

bool MainThreadDiagnostics::open (const juce::File& file)
{
    close();
    file_ = file;
    if (! file.getParentDirectory().createDirectory())
        return false;

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    stream_ = std::move (stream);
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stopping_ = false;
    }
    open_ = true;
    writer_ = std::thread ([this] { writerLoop(); });
    return true;
}

void MainThreadDiagnostics::setContext (const juce::String& instanceId, int processId)
{
    std::lock_guard<std::mutex> lock (mutex_);
    context_ = " instance=" + instanceId + " pid=" + juce::String (processId);
}

void MainThreadDiagnostics::logEvent (const char* name, const juce::String& details)
{
    juce::String line;
    line << "[" << name << "]";
    if (details.isNotEmpty())
        line << " " << details;
    enqueue (line);
}

void MainThreadDiagnostics::logSpan (const char* name, double ms, const juce::String& details)
{
    juce::String line;
    line << "[mt.span] name=" << name << " duration_ms=" << juce::String (ms, 1);
    if (details.isNotEmpty())
        line << " " << details;
    enqueue (line);
}

const char* MainThreadDiagnostics::setActiveScope (const char* name) noexcept
{
    return activeScope_.exchange (name);
}

void MainThreadDiagnostics::beat() noexcept
{
    lastBeatMs_ = juce::Time::getMillisecondCounter();
}

void MainThreadDiagnostics::enqueue (const juce::String& text)
{
    if (! open_.load())
        return;
    const auto stamp = juce::Time::getCurrentTime().toISO8601 (true);
    std::lock_guard<std::mutex> lock (mutex_);
    if (stopping_)
        return;
    pending_.push_back (stamp + " " + text + context_);
    wake_.notify_one();
}

void MainThreadDiagnostics::writerLoop()
{
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;)
    {
        wake_.wait (lock, [this] { return stopping_ || ! pending_.empty(); });
        while (! pending_.empty())
        {
            auto line = std::move (pending_.front());
            pending_.pop_front();
            lock.unlock();
            stream_->writeText (line + "\n", false, false, "\n");
            stream_->flush();
            lock.lock();
        }
        if (stopping_)
            return;
    }
}

void MainThreadDiagnostics::close()
{
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (writer_.joinable())
        writer_.join();
    open_ = false;
    stream_.reset();
}
} // namespace plinova

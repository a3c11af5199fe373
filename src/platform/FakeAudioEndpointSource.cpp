/*
 * Keeps an endpoint list, a start error and call counters behind one mutex, so one thread can set
 * them while another uses the source. A successful start stores the callback that emit later
 * calls; stop drops it, and emit then returns false. A start error set during a run affects later
 * starts only.
 */
#include "platform/FakeAudioEndpointSource.h"

namespace plinova
{
bool FakeAudioEndpointSource::start (Callback callback)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    // Counted before the error check, so failed starts are included.
    ++starts_;
    if (startError_.isNotEmpty())
    {
        lastError_ = startError_;
        return false;
    }
    callback_ = std::move (callback);
    running_ = true;
    lastError_.clear();
    return true;
}

void FakeAudioEndpointSource::stop()
{
    const std::lock_guard<std::mutex> lock (mutex_);
    running_ = false;
    callback_ = nullptr;
}

std::vector<RenderEndpointInfo> FakeAudioEndpointSource::enumerate()
{
    const std::lock_guard<std::mutex> lock (mutex_);
    ++enumerations_;
    return endpoints_;
}

juce::String FakeAudioEndpointSource::lastError() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return lastError_;
}

void FakeAudioEndpointSource::setEndpoints (std::vector<RenderEndpointInfo> endpoints)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    endpoints_ = std::move (endpoints);
}

void FakeAudioEndpointSource::setStartError (const juce::String& error)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    startError_ = error;
}

bool FakeAudioEndpointSource::emit (const WindowsAudioEndpointEvent& event)
{
    Callback callback;
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        if (! running_)
            return false;
        // Copied so that the call below runs unlocked: a callback that calls stop or enumerate
        // would otherwise lock the non-recursive mutex_ twice.
        callback = callback_;
    }
    if (callback)
        callback (event);
    // False too when start was given an empty callback.
    return callback != nullptr;
}

bool FakeAudioEndpointSource::isRunning() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return running_;
}

int FakeAudioEndpointSource::startCount() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return starts_;
}

int FakeAudioEndpointSource::enumerateCount() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return enumerations_;
}
} // namespace plinova

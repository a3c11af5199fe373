#include "engine/WindowsAudioEndpointWatcher.h"

#include <juce_events/juce_events.h>

namespace plinova
{
WindowsAudioEndpointWatcher::WindowsAudioEndpointWatcher (std::unique_ptr<IAudioEndpointSource> source)
    : source_ (source != nullptr ? std::move (source) : makeSystemAudioEndpointSource())
{
}

WindowsAudioEndpointWatcher::~WindowsAudioEndpointWatcher()
{
    stop();
}

bool WindowsAudioEndpointWatcher::start (Callback callback)
{
    if (running_.load())
        return true;

    // A fresh flag per run: a notification posted before a stop finds its
    // run's flag cleared and is dropped.
    active_ = std::make_shared<std::atomic<bool>> (true);
    auto dispatch = [active = active_, callback = std::move (callback)] (const WindowsAudioEndpointEvent& event)
    {
        if (! active->load())
            return;
        juce::MessageManager::callAsync ([active, callback, event]
        {
            if (active->load() && callback)
                callback (event);
        });
    };

    if (! source_->start (std::move (dispatch)))
    {
        lastError_ = source_->lastError();
        active_->store (false);
        return false;
    }
    running_.store (true);
    lastError_.clear();
    return true;
}

void WindowsAudioEndpointWatcher::stop()
{
    if (! running_.exchange (false))
        return;
    // Cleared before the source stops, so a notification racing with the stop is not dispatched.
    if (active_ != nullptr)
        active_->store (false);
    source_->stop();
}

std::vector<RenderEndpointInfo> WindowsAudioEndpointWatcher::enumerateRenderEndpoints()
{
    return source_->enumerate();
}
} // namespace plinova

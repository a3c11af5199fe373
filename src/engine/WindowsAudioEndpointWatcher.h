#pragma once

#include "platform/AudioEndpointSource.h"

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// Listens to the machine's audio endpoint changes (through an endpoint source
// of the platform layer) and hands each one to the message thread.
class WindowsAudioEndpointWatcher
{
public:
    using Callback = std::function<void (const WindowsAudioEndpointEvent&)>;

    // Null: the machine's source (udev, else polling).
    explicit WindowsAudioEndpointWatcher (std::unique_ptr<IAudioEndpointSource> source = nullptr);
    ~WindowsAudioEndpointWatcher();

    // Starts listening; true at once when already running (the new callback is
    // discarded). False with lastError() when the source cannot start.
    bool start (Callback callback);
    // Stops listening; events still queued for the message thread are dropped.
    void stop();
    bool isRunning() const noexcept { return running_.load(); }
    const juce::String& lastError() const noexcept { return lastError_; }

    std::vector<RenderEndpointInfo> enumerateRenderEndpoints();

private:
    std::unique_ptr<IAudioEndpointSource> source_;
    std::shared_ptr<std::atomic<bool>> active_;
    std::atomic<bool> running_ { false };
    juce::String lastError_;
};
} // namespace plinova

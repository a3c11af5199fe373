#pragma once

#include "platform/AudioEndpointSource.h"

#include <mutex>

namespace plinova
{
// An endpoint source for tests: the test sets the endpoint list, makes start
// fail, and emits events (from any thread) that reach the callback at once.
class FakeAudioEndpointSource final : public IAudioEndpointSource
{
public:
    bool start (Callback callback) override;
    void stop() override;
    std::vector<RenderEndpointInfo> enumerate() override;
    juce::String lastError() const override;

    void setEndpoints (std::vector<RenderEndpointInfo> endpoints);
    // While non-empty, start fails with this text.
    void setStartError (const juce::String& error);
    // Delivers the event when started; answers whether it was delivered.
    bool emit (const WindowsAudioEndpointEvent& event);

    bool isRunning() const;
    int startCount() const;
    int enumerateCount() const;

private:
    mutable std::mutex mutex_;
    Callback callback_;
    std::vector<RenderEndpointInfo> endpoints_;
    juce::String startError_;
    juce::String lastError_;
    bool running_ = false;
    int starts_ = 0;
    int enumerations_ = 0;
};
} // namespace plinova

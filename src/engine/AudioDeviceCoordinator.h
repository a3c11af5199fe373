#pragma once

#include "engine/WindowsAudioEndpointWatcher.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace plinova
{
// The audio device's state machine, status and endpoint watcher. Stand-in:
// keeps the device events it is given and owns no watcher until device
// recovery is built.
class AudioDeviceCoordinator
{
public:
    struct Event
    {
        int category = 0;
        int severity = 0;
        juce::String eventType;
        juce::String technical;
    };

    WindowsAudioEndpointWatcher* endpointWatcher() noexcept { return watcher_.get(); }

    void recordEvent (int category, int severity, const juce::String& eventType, const juce::String& technical)
    {
        events_.push_back ({ category, severity, eventType, technical });
    }

    const std::vector<Event>& events() const noexcept { return events_; }

private:
    std::unique_ptr<WindowsAudioEndpointWatcher> watcher_;
    std::vector<Event> events_;
};
} // namespace plinova

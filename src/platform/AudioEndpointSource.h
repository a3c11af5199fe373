#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// One change of the machine's audio output endpoints.
struct WindowsAudioEndpointEvent
{
    enum Kind : int32_t
    {
        deviceAdded = 0,
        deviceRemoved = 1,
        deviceStateChanged = 2,
        defaultDeviceChanged = 3,
        propertyValueChanged = 4,
        unknown = 5
    };

    int32_t kind = unknown;
    juce::String endpointId; // the udev device path of the playback PCM node (or what the source gave)
    juce::String flow;       // default changes only: "render", "capture", "all" or "unknown"
    juce::String role;       // default changes only: "console", "multimedia", "communications" or "unknown"
    juce::String detail;     // state changes only: "state=" + endpointStateName (newState)
    uint32_t newState = 0;   // state changes only
};

// Endpoint states, as the event's newState and the enumeration's state carry them.
enum AudioEndpointState : uint32_t
{
    endpointActive = 1,
    endpointDisabled = 2,
    endpointNotPresent = 4,
    endpointUnplugged = 8
};

// "active", "disabled", "notpresent", "unplugged", or the number for any other value.
juce::String endpointStateName (uint32_t state);

// A state-change event with its detail filled in.
WindowsAudioEndpointEvent makeEndpointStateEvent (const juce::String& endpointId, uint32_t newState);

// One output endpoint of the machine.
struct RenderEndpointInfo
{
    juce::String id;
    juce::String friendlyName;  // as the ALSA sound-card device lists it: "<card name>, <PCM name>"
    juce::String interfaceName; // the card's long name
    uint32_t state = 0;
    bool isDefaultConsole = false;
    bool isDefaultMultimedia = false;
    bool isDefaultCommunications = false;
};

// Where endpoint changes come from: the system's device events, or a fake in
// tests. Callbacks arrive on the source's own thread (or the caller's, for the
// fake); the owner hands them to the message thread.
class IAudioEndpointSource
{
public:
    using Callback = std::function<void (const WindowsAudioEndpointEvent&)>;

    virtual ~IAudioEndpointSource() = default;

    // Starts delivering events; false with lastError() when it cannot.
    virtual bool start (Callback callback) = 0;
    // Stops delivering; no callback runs after it returns.
    virtual void stop() = 0;
    // The output endpoints now present (every state the source knows).
    virtual std::vector<RenderEndpointInfo> enumerate() = 0;
    virtual juce::String lastError() const = 0;
};

// The events that turn the endpoint list `before` into `after`: an added id
// gives device_added, a vanished one device_removed, a changed state a state
// change, and a changed default (console role) a default change.
std::vector<WindowsAudioEndpointEvent> diffEndpointLists (const std::vector<RenderEndpointInfo>& before,
                                                          const std::vector<RenderEndpointInfo>& after);

// The machine's source: a udev monitor on the "sound" subsystem when udev is
// available, else a poll of the ALSA endpoint list every `pollIntervalMs`.
// Neither opens a PCM device, so an open device is never disturbed.
std::unique_ptr<IAudioEndpointSource> makeSystemAudioEndpointSource (int pollIntervalMs = 2000);

// The ALSA output endpoints (one per playback PCM device of each sound card),
// read through the cards' control interfaces without opening any PCM device.
std::vector<RenderEndpointInfo> enumerateAlsaRenderEndpoints();
} // namespace plinova

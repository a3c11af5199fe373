#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace plinova
{
enum AudioDiagnosticsCategory : int32_t
{
    categoryDevice = 0,
    categoryEndpoint = 1,
    categoryRecovery = 2,
    categoryRouting = 3,
    categorySafeStereo = 4,
    categoryProfile = 5,
    categoryReconnect = 6,
    categoryStartup = 7,
    categoryError = 8
};

enum AudioDiagnosticsSeverity : int32_t
{
    severityInfo = 0,
    severityWarning = 1,
    severityError = 2,
    severityCritical = 3
};

// "Device", "Endpoint", ..., "Safe Stereo", ...; "Unknown" for other values.
juce::String audioDiagnosticsCategoryName (int32_t category);
// "Info", "Warning", "Error", "Critical"; "Info" for other values.
juce::String audioDiagnosticsSeverityName (int32_t severity);

// One recorded audio event, with the device status of its moment.
struct AudioDiagnosticsEvent
{
    int64_t timestampMs = 0;
    int32_t category = categoryDevice;
    int32_t severity = severityInfo;
    juce::String eventType;
    juce::String userMessage;
    juce::String technical;
    juce::String backend;
    juce::String device;
    juce::String endpointId;
    double sampleRate = 0.0;
    int32_t blockSize = 0;
    int32_t outputChannels = 0;
    juce::String recoveryState;
    bool safeStereoActive = false;
    bool usingFallbackDevice = false;
    bool preferredDeviceMissing = false;
};

// The bounded log of audio events that the diagnostics page and the audio
// report read. Safe from any thread.
class AudioDiagnosticsLog
{
public:
    static constexpr size_t maxEvents = 1000;

    void append (AudioDiagnosticsEvent event);
    // All kept events, oldest first.
    std::vector<AudioDiagnosticsEvent> snapshot() const;
    void clear();
    // Grows by one per append and per clear; never falls.
    int32_t appendCount() const noexcept { return appendCounter_.load (std::memory_order_acquire); }

private:
    juce::CriticalSection lock_;
    std::deque<AudioDiagnosticsEvent> events_;
    std::atomic<int32_t> appendCounter_ { 0 };
};

// The operator-readable text of an event type.
juce::String friendlyAudioEventMessage (const juce::String& eventType, const juce::String& extra);
} // namespace plinova

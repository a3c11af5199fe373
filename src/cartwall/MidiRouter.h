#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <set>

namespace plinova
{
// MIDI input for the cart wall: note and controller messages posted to the
// message thread. Stand-in until the MIDI router is built: keeps its
// callbacks and the disabled inputs; start and stop open no input yet.
class MidiRouter
{
public:
    explicit MidiRouter (juce::AudioDeviceManager& deviceManager) : deviceManager_ (deviceManager) {}
    ~MidiRouter() { stop(); }

    std::function<void (int note, int channel, float velocity)> onNoteOn;
    std::function<void (int note, int channel)> onNoteOff;
    std::function<void (int channel, int controller, float value)> onControlChange;
    std::function<void()> onActivity;

    void setDisabledInputs (std::set<juce::String> names) { disabled_ = std::move (names); }
    const std::set<juce::String>& disabledInputs() const noexcept { return disabled_; }

    void start() { started_ = true; }
    void stop() { started_ = false; }
    bool isStarted() const noexcept { return started_; }

private:
    juce::AudioDeviceManager& deviceManager_;
    std::set<juce::String> disabled_;
    bool started_ = false;
};
} // namespace plinova

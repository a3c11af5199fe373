#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <set>
#include <vector>

namespace plinova
{
// The program's MIDI input connections. Every input of the machine is
// enabled and listened to, except those the user switched off (by name); the
// list is checked every 1500 ms, so controllers plugged in or pulled out
// are picked up or let go while the program runs. Note-on, note-off and
// controller messages move from the MIDI input thread to the message thread
// and reach the callbacks there. It knows nothing of bindings.
class MidiRouter final : public juce::MidiInputCallback,
                         private juce::Timer
{
public:
    static constexpr int syncPeriodMs = 1500;

    // What the router does with the inputs; built over the device manager.
    // Tests replace members to list inputs of their own or to stand in for
    // an input that cannot be opened.
    struct InputPorts
    {
        std::function<juce::Array<juce::MidiDeviceInfo>()> list;
        // Enables the input; true once the device manager has it open.
        std::function<bool (const juce::String& identifier)> enable;
        std::function<void (const juce::String& identifier)> disable;
        std::function<void (const juce::String& identifier, juce::MidiInputCallback*)> addCallback;
        std::function<void (const juce::String& identifier, juce::MidiInputCallback*)> removeCallback;
    };

    // The inputs to bind and to unbind, each in ascending identifier order.
    struct SyncPlan
    {
        std::vector<juce::String> toBind;
        std::vector<juce::String> toUnbind;
    };
    static SyncPlan planInputSync (const std::set<juce::String>& wanted, const std::set<juce::String>& bound);

    explicit MidiRouter (juce::AudioDeviceManager& deviceManager);
    ~MidiRouter() override;

    std::function<void (int note, int channel, float velocity)> onNoteOn;
    std::function<void (int note, int channel)> onNoteOff;
    std::function<void()> onActivity;
    std::function<void (int channel, int controller, float value)> onControlChange;

    void start();
    void stop();
    void setDisabledInputs (std::set<juce::String> names);
    void syncInputs();

    // MIDI input thread: classifies the message and posts it.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;

    const std::set<juce::String>& boundInputs() const noexcept { return boundInputs_; }
    const std::set<juce::String>& disabledInputs() const noexcept { return disabledInputs_; }
    int boundInputCount() const noexcept { return (int) boundInputs_.size(); }
    bool isStarted() const noexcept { return started_; }

    InputPorts ports;

private:
    void timerCallback() override;

    juce::AudioDeviceManager& deviceManager_;
    std::set<juce::String> boundInputs_;
    std::set<juce::String> disabledInputs_;
    // Inputs that failed to open: logged once, tried again at every sync.
    std::set<juce::String> failedInputs_;
    bool started_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiRouter)
    JUCE_DECLARE_NON_COPYABLE (MidiRouter)
};
} // namespace plinova

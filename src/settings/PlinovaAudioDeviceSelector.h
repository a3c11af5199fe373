#pragma once

#include "settings/JuceAudioDeviceSelector.h"

#include <functional>

namespace plinova
{
// The framework's device selector in the program's style: output channels
// only (1 to 16, as stereo pairs), tighter rows, "Disabled" for the "no
// device" entry, and a hook called after the operator picks an output device.
class PlinovaAudioDeviceSelector : public juce::AudioDeviceSelectorComponent
{
public:
    explicit PlinovaAudioDeviceSelector (juce::AudioDeviceManager& manager);

    std::function<void()> operatorPickHook;

    void resized() override;

    // The output device box the hook is installed on (null when none).
    juce::ComboBox* findOutputDeviceBox();
    // Renames every box's "no device" item to "Disabled" (and shows it when nothing is chosen).
    void relabelDisabledItems();

private:
    void installOperatorPickHook();

    bool trimmingHeight_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PlinovaAudioDeviceSelector)
};
} // namespace plinova

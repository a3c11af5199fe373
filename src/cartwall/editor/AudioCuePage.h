#pragma once

#include "settings/OutputRoutingSelector.h"
#include "model/Cart.h"

namespace plinova
{
// The Audio page of the cue pad editor: the file, gain, normalisation and
// output routing. A routing equal to the inherited one returns to inherit.
class AudioCuePage : public juce::Component
{
public:
    AudioCuePage (Cart& cart, int inheritedOutputBus, bool inheritedCueToHeadphones, const juce::String& masterDeviceName,
                  const juce::String& phoneDeviceName, std::function<void()> onChanged, std::function<void()> onRoutingChanged);

    void refreshRoutingDisplay();

    OutputRoutingSelector& selector() noexcept { return routingSelector; }
    juce::Slider& gain() noexcept { return gainSlider; }
    juce::String routingStatusText() const { return routingStatusLabel.getText(); }
    juce::String filePathText() const { return filePathLabel.getText(); }

    void resized() override;

private:
    Cart& cart;
    bool inheritedIsPhone;
    bool inheritedCueToHeadphones;
    juce::String masterDeviceName, phoneDeviceName;
    std::function<void()> onChanged;
    std::function<void()> onRoutingChanged;
    juce::Label titleLabel, fileCaption, filePathLabel, volumeCaption, outputCaption, routingStatusLabel;
    juce::Slider gainSlider;
    juce::ToggleButton normalisationToggle;
    OutputRoutingSelector routingSelector { "cue" };

    void routingChosen (int bus, bool headphones);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioCuePage)
};
} // namespace plinova

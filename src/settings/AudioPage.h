#pragma once

#include "settings/AudioSettingsAccess.h"
#include "ui/CuePadOptionCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace plinova
{
class PlinovaAudioDeviceSelector;

// The Device page of the Audio tab: the output configuration cards, the
// preferred device with its actions, and the device selector.
class AudioPage : public juce::Component, private juce::Timer, private juce::ComponentListener
{
public:
    AudioPage (juce::AudioDeviceManager& manager, AudioProfileAccess access);
    ~AudioPage() override;

    void refreshDeviceLabels();
    void refreshOutputConfiguration();
    void applyOutputConfiguration (OutputConfiguration configuration);

    CuePadOptionCard& card (int index) noexcept { return cards_[(size_t) juce::jlimit (0, 2, index)]; }
    juce::TextButton& setCurrentButton() noexcept { return setCurrent_; }
    juce::TextButton& clearButton() noexcept { return clear_; }
    juce::TextButton& rescanButton() noexcept { return rescan_; }
    const juce::Label& preferredValueLabel() const noexcept { return preferredValue_; }
    const juce::Label& currentValueLabel() const noexcept { return currentValue_; }
    PlinovaAudioDeviceSelector& selector() noexcept { return *selector_; }
    // Holds the selector in the room below "Hardware"; scrolls when a device's
    // controls (16 channels, say) need more height than the page has.
    juce::Viewport& hardwareViewport() noexcept { return hardwareViewport_; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void layoutSelector();

    AudioProfileAccess access_;
    juce::Label preferredCaption_, preferredValue_, currentCaption_, currentValue_;
    juce::TextButton setCurrent_ { "Set current" }, clear_ { "Clear" }, rescan_ { "Rescan" };
    juce::Rectangle<int> deviceCard_;
    juce::Label configTitle_, configDescription_, hardwareTitle_;
    std::array<CuePadOptionCard, 3> cards_;
    std::unique_ptr<PlinovaAudioDeviceSelector> selector_;
    juce::Viewport hardwareViewport_;
    bool layingOutSelector_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPage)
};
} // namespace plinova

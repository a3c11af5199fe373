#pragma once

#include "cartwall/editor/CuePadOptionCard.h"

namespace plinova
{
// The Master and Phone routing cards of a cue, Bank or Set. Holds a route
// (bus 0 Master / 1 Phone, cue-to-headphones never with Phone); the Master
// card is selected on the Master bus, the Phone card on the Phone bus or with
// cue-to-headphones.
class OutputRoutingSelector : public juce::Component
{
public:
    explicit OutputRoutingSelector (const juce::String& name);

    std::function<void (int outputBus, bool cueToHeadphones)> onChange;

    void setDeviceLabels (const juce::String& masterDevice, const juce::String& phoneDevice);
    // Stores the route (normalised) without calling onChange.
    void setRoute (int outputBus, bool cueToHeadphones);
    int getOutputBus() const noexcept { return outputBus; }
    bool getCueToHeadphones() const noexcept { return cueToHeadphones; }
    void refreshSelection();

    CuePadOptionCard& masterCard() noexcept { return master; }
    CuePadOptionCard& phoneCard() noexcept { return phone; }

    void resized() override;

private:
    CuePadOptionCard master, phone;
    int outputBus = 0;
    bool cueToHeadphones = false;

    void changeTo (int bus, bool headphones);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRoutingSelector)
};
} // namespace plinova

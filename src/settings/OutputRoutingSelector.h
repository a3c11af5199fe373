#pragma once

#include "ui/CuePadOptionCard.h"

#include <functional>

namespace plinova
{
// The "Master" and "Phone" route cards of a cue, Bank or Set. The selection
// is a route (0 Master, 1 Phone) and a cue-to-headphones flag that the Phone
// route never carries. The Master card is selected on the Master route, the
// Phone card on the Phone route or with cue-to-headphones; at least one card
// stays selected.
class OutputRoutingSelector : public juce::Component
{
public:
    struct Selection
    {
        int route = 0;
        bool cueToHeadphones = false;
    };

    // A route card: the card with its title and the device it plays on.
    class RouteCardButton : public CuePadOptionCard
    {
    public:
        void setTitle (const juce::String& text);
        void setDeviceText (const juce::String& text);
        const juce::String& getDeviceText() const noexcept { return deviceText; }

    private:
        juce::String titleText, deviceText;
    };

    // `prefix` names the cards' component ids ("set", "bank" or "cue").
    explicit OutputRoutingSelector (const juce::String& prefix = {});

    std::function<void (int route)> onRouteChanged;
    std::function<void (int route, bool cueToHeadphones)> onRouteAndCueChanged;
    std::function<void (Selection)> onSelectionChanged;

    juce::String idPrefix;
    juce::String masterDeviceText;
    juce::String phoneDeviceText;
    // Pages may write these and then call refreshSelection.
    int route = 0;
    bool cueToHeadphones = false;

    void setIdPrefix (const juce::String& prefix);
    // Normalises and stores the selection; with `notify` the callbacks follow.
    void setSelection (int newRoute, bool newCueToHeadphones, bool notify);
    void refreshSelection();
    // Empty or white-space texts show "No device set".
    void setDeviceLabels (const juce::String& masterText, const juce::String& phoneText);

    Selection selection() const noexcept { return { route, cueToHeadphones }; }
    RouteCardButton& masterCard() noexcept { return master; }
    RouteCardButton& phoneCard() noexcept { return phone; }

    void resized() override;

private:
    RouteCardButton master, phone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRoutingSelector)
};
} // namespace plinova

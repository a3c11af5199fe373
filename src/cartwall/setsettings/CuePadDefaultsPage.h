#pragma once

#include "model/CartPlaySettings.h"
#include "ui/CuePadOptionCard.h"

#include <array>
#include <functional>

namespace plinova
{
// The play mode, behaviour and concurrency cards shared by the Set's and the
// Bank's cue pad defaults pages: three titled rows of option cards with a
// summary line below them.
class CuePadChoiceCards : public juce::Component
{
public:
    // Values of a choice: index 0 play mode, 1 behaviour, 2 concurrency.
    using Values = std::array<int, 3>;

    static juce::String playModeTitle (int value);
    static juce::String behaviourTitle (int value);
    static juce::String concurrencyTitle (int value);
    static juce::String summaryOf (const juce::String& prefix, const Values& values);

    CuePadChoiceCards (const juce::String& pageTitle, const juce::String& description, bool bankLayout);

    // Called with the group (0..2) and the card's value.
    std::function<void (int group, int value)> onCardClicked;

    void showValues (const Values& values, const juce::String& summary);
    CuePadOptionCard& card (int group, int value);
    const juce::Label& summaryLabel() const noexcept { return summary_; }

    void resized() override;

private:
    juce::Label title_, description_, summary_;
    std::array<juce::Label, 3> sections_;
    std::array<CuePadOptionCard, 3> playCards_;
    std::array<CuePadOptionCard, 2> behaviourCards_;
    std::array<CuePadOptionCard, 2> concurrencyCards_;
    bool bankLayout_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CuePadChoiceCards)
};

// The "Cue Pads" tab of the Set settings window: the Set's cue pad defaults.
// Every change goes to onChange; the window applies it on Save.
class CuePadDefaultsPage : public CuePadChoiceCards
{
public:
    CuePadDefaultsPage (SetCartDefaults defaults, std::function<void (SetCartDefaults)> changeFunction);

    std::function<void (SetCartDefaults)> onChange;

    void refreshCards();
    void refreshSummary();
    const SetCartDefaults& defaults() const noexcept { return defaults_; }

private:
    SetCartDefaults defaults_;
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The square of a trigger tile: a main caption over a sub-caption. Lets
// clicks through to the tile.
class TriggerSquare : public juce::Component
{
public:
    TriggerSquare() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override;

    juce::String mainText_;
    juce::String subText_;
    bool dimmed_ = false;
};

// The learn widget of every trigger page: a square showing what a trigger is
// bound to, with Learn and Clear beside it.
class TriggerTile : public juce::Component
{
public:
    explicit TriggerTile (int squareSize);

    std::function<void()> onLearn;
    std::function<void()> onClear;

    void setDisplay (const juce::String& mainCaption, const juce::String& subCaption, bool dimmed);
    void setLearnCaption (const juce::String& text) { learnButton_.setButtonText (text); }

    const juce::String& mainCaption() const noexcept { return square_.mainText_; }
    const juce::String& subCaption() const noexcept { return square_.subText_; }
    bool isDimmed() const noexcept { return square_.dimmed_; }
    juce::TextButton& learnButton() noexcept { return learnButton_; }
    juce::TextButton& clearButton() noexcept { return clearButton_; }

    void resized() override;

private:
    int squareSize_;
    TriggerSquare square_;
    juce::TextButton learnButton_ { "Learn" };
    juce::TextButton clearButton_ { "Clear" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerTile)
};
} // namespace plinova

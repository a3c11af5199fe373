#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The "Loading set" card over the centre column: a status line ("Working..."
// while it is empty), a detail line and a progress bar that stays hidden
// unless its owner shows it. Starts hidden and lets every click through to
// the views beneath.
class LoadProgressOverlay final : public juce::Component
{
public:
    static constexpr int cardWidth = 420;
    static constexpr int cardHeight = 132;

    LoadProgressOverlay();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String statusText;
    juce::String detailText;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    juce::Rectangle<int> cardArea;

private:
    void matchProgressBarColours();
};
} // namespace plinova

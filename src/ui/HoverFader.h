#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Fades a button's hover tint in and out over 150 ms. The state of a fade is
// kept in three properties of the button ("hf_wasHover", "hf_t0",
// "hf_startAlpha"); the timer runs at 30 Hz only while at least one fade is in
// progress and repaints just the buttons that are fading.
class HoverFader : private juce::Timer
{
public:
    // `clock` answers the time in milliseconds; by default the framework's
    // high-resolution millisecond counter.
    explicit HoverFader (std::function<double()> clock = {});
    ~HoverFader() override;

    // The hover amount (0-1) to paint the button with now.
    float getHoverAmount (juce::Button& button, bool isHovered);

    void track (juce::Button& button);
    void untrack (juce::Button& button);

    bool isFading() const noexcept { return isTimerRunning(); }
    int numTracked() const noexcept { return buttons_.size(); }

    void timerCallback() override;

    static constexpr double fadeMs = 150.0;

private:
    double now() const;

    std::function<double()> clock_;
    juce::Array<juce::Component::SafePointer<juce::Button>> buttons_;
};
} // namespace plinova

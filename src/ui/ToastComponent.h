#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The card that repeats a status message for a few seconds over the main
// window's bottom-right corner: fades in over 120 ms, holds until 2320 ms,
// fades out and is gone at 2800 ms. Transparent to the mouse.
class ToastComponent final : public juce::Component,
                             private juce::Timer
{
public:
    static constexpr juce::uint32 fadeInMs = 120;
    static constexpr juce::uint32 fadeOutStartMs = 2320;
    static constexpr juce::uint32 goneMs = 2800;

    ToastComponent();

    // Shows the text with a fresh fade-in (a message while one shows restarts
    // the timing).
    void showMessage (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    // The opacity t ms after the message.
    static float alphaAt (juce::uint32 t) noexcept;

    void paint (juce::Graphics&) override;

    // The fade's clock, in ms; a test gives its own.
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    juce::String text;
    juce::uint32 shownAtMs = 0;
    float alpha = 0.0f;

private:
    void timerCallback() override;
};
} // namespace plinova

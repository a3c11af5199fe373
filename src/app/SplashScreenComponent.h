#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// The start-up card: logo, name, version, tagline and a spinner under
// "Starting Plinova". 480 x 320; the spinner turns at 30 Hz.
class SplashScreenComponent final : public juce::Component, private juce::Timer
{
public:
    static constexpr int width = 480;
    static constexpr int height = 320;

    explicit SplashScreenComponent (const juce::String& versionText);
    ~SplashScreenComponent() override;

    void paint (juce::Graphics&) override;

    const juce::String& getVersionText() const noexcept { return versionText_; }
    float getSpinnerPhase() const noexcept { return spinnerPhase_; }

    // One step of the spinner (what the 30 Hz timer does before repainting).
    void advanceSpinner();

private:
    void timerCallback() override;

    juce::String appName_ { "Plinova" };
    juce::String versionText_;
    juce::String tagline_ { "Instant carts for live shows." };
    juce::String statusText_ { "Starting Plinova" };
    std::unique_ptr<juce::Drawable> logo_;
    float spinnerPhase_ = 0.0f;
};
} // namespace plinova

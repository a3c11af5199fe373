#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The audio recovery notice: a title, a message and four actions ("Rescan
// Devices", "Open Audio Settings", "Keep Safe Stereo", "Dismiss"), each firing
// the callback the main component installs. Starts hidden and takes the
// clicks that land on it.
class ActionableRecoveryBanner final : public juce::Component
{
public:
    // What the banner shows; the four flags say which buttons are visible.
    struct Notice
    {
        int kind = 0;
        juce::String title;
        juce::String message;
        bool showRescan = false;
        bool showOpenSettings = false;
        bool showKeepSafeStereo = false;
        bool showDismiss = true;
        int severity = 0;
        int eventCode = 0;
    };

    ActionableRecoveryBanner();

    std::function<void()> onRescanDevices;
    std::function<void()> onOpenAudioSettings;
    std::function<void()> onKeepSafeStereo;
    std::function<void()> onDismiss;

    // Shows the notice with its buttons.
    void showNotice (const Notice& notice);
    // Back to the empty notice (only Dismiss offered), hidden.
    void clearNotice();
    const Notice& notice() const noexcept { return notice_; }

    juce::Button& rescanButton() noexcept { return rescan_; }
    juce::Button& openSettingsButton() noexcept { return openSettings_; }
    juce::Button& keepSafeStereoButton() noexcept { return keepSafeStereo_; }
    juce::Button& dismissButton() noexcept { return dismiss_; }

    juce::Colour stripColour;
    int bottomOffset = 26;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void applyNotice();

    juce::Label title_;
    juce::Label message_;
    FooterButton rescan_ { "Rescan Devices", FooterButton::secondary };
    FooterButton openSettings_ { "Open Audio Settings", FooterButton::secondary };
    FooterButton keepSafeStereo_ { "Keep Safe Stereo", FooterButton::secondary };
    FooterButton dismiss_ { "Dismiss", FooterButton::cancel };
    Notice notice_;
};
} // namespace plinova

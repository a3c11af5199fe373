#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The status bar (26 px) at the bottom of the main window. For now it paints
// its background and the status text; its segments come with the status
// bar's own work. MainComponent pushes the values below.
class StatusBarComponent final : public juce::Component
{
public:
    static constexpr int height = 26;

    StatusBarComponent() { setName ("StatusBar"); }

    void setStatusText (const juce::String& text);
    const juce::String& getStatusText() const noexcept { return statusText_; }

    void paint (juce::Graphics&) override;

    bool activityBadgeVisible = false;
    juce::uint32 lastMidiActivityMs = 0;
    int missingMediaCount = 0;
    juce::String diagnosticText;
    juce::String outputModeText;
    juce::String instanceLabel;

    std::function<void()> onActivityBadgeClicked;
    std::function<void()> onMissingMediaClicked;

private:
    juce::String statusText_ { "Idle" };
};
} // namespace plinova

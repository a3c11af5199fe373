#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The status bar (26 px) at the bottom of the main window: the instance, the
// MIDI dot, the output mode, the audio device, missing media, latency, CPU,
// RAM and disk segments, the status text, the activity of a background job
// and the version. The owner pushes a fresh Snapshot on every tick.
class StatusBarComponent final : public juce::Component,
                                 public juce::TooltipClient,
                                 private juce::Timer
{
public:
    static constexpr int height = 26;
    static constexpr const char* versionText = "Plinova v1.2.9";
    // The audio device segment is cut (with an ellipsis) beyond this width.
    static constexpr int audioSegmentMaxWidth = 360;

    struct Snapshot
    {
        double latencyMs = 0.0;
        int midiInputCount = 0;
        juce::String statusText;
        double cpuPercent = 0.0;
        double ramMb = 0.0;
        double diskMbPerSec = 0.0;
        juce::String activityText;

        bool operator== (const Snapshot&) const = default;
    };

    StatusBarComponent();

    std::function<void()> onMissingMediaClicked;
    std::function<void()> onActivityBadgeClicked;

    // Replaces the snapshot, keeping the activity text, and repaints when it
    // changed.
    void setSnapshot (Snapshot snapshot);
    const Snapshot& snapshot() const noexcept { return snapshot_; }
    // The status text alone (the next snapshot brings it again).
    void setStatusText (const juce::String& text);
    const juce::String& getStatusText() const noexcept { return snapshot_.statusText; }
    // A background job's text; a non-empty text runs the 24 Hz spinner.
    void setProgressText (const juce::String& text);
    // The audio device's state ("Audio: OK | ..."); `alert` draws it
    // highlighted (the device is not running normally). Repaints on a change.
    void setAudioStatus (const juce::String& text, bool alert);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    // A status text cut to fit shows whole as the tooltip of its place.
    juce::String getTooltip() override;
    juce::String tooltipAt (juce::Point<int> position) const;

    float spinnerPhase = 0.0f;
    juce::uint32 lastMidiActivityMs = 0;
    juce::String instanceLabel;
    juce::String lockText;
    bool lockWarning = false;
    juce::String coordinatorText;
    int missingMediaCount = 0;
    juce::Rectangle<int> missingMediaArea;
    bool activityBadgeVisible = false;
    juce::Rectangle<int> activityBadgeArea;
    juce::Rectangle<int> statusTextArea; // where the last paint put the status text
    bool statusTextCut = false;          // and whether it did not fit there
    juce::String outputModeText;
    juce::String audioText;
    bool audioAlert = false;
    juce::String diagnosticText;

private:
    void timerCallback() override;

    Snapshot snapshot_;
};
} // namespace plinova

#pragma once

// The child components of the deck panel. Only the panel's own sources and
// its tests include this header.

#include "analysis/WaveformPeaks.h"
#include "deck/DeckPanelMath.h"
#include "deck/SidebarDeckComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The whole track from start to end: bars every 3 px, the playhead, marker
// flags and a time label while pressed. A click seeks on release.
class SidebarDeckComponent::WaveformStrip final : public juce::Component
{
public:
    std::function<void (double fraction)> onSeekFraction;
    std::function<void (double fraction)> onAddHotCue;
    std::function<void (const deck::DeckMarker&)> onMarkerClicked;
    std::function<void (const deck::DeckMarker&)> onMarkerRemove;

    double playheadFraction = 0.0;
    std::vector<WaveformBin> peaks;
    int32_t mode = 0; // 0 nothing, 1 peaks, 2 waveform unavailable
    double durationSeconds = 0.0;
    double hoverFraction = -1.0;
    std::vector<deck::DeckMarker> markers;
    bool trackLoaded = false;

    void setPeaks (std::vector<WaveformBin> bins, int32_t newMode);
    double fractionAtX (float x) const;
    juce::Rectangle<int> flagBounds (const deck::DeckMarker& marker) const;
    const deck::DeckMarker* markerAt (juce::Point<int> point) const;
    bool isPressed() const noexcept { return pressed_; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool pressed_ = false;
};

// A zoomable window (0.5 to 16 s) scrolling past a fixed centre playhead;
// drag to scrub, the right rail or the wheel to zoom. Its 60 Hz timer runs
// while the deck plays and repaints only when the playhead moved a pixel.
class SidebarDeckComponent::OverviewWaveformStrip final : public juce::Component, private juce::Timer
{
public:
    static constexpr int railWidth = 8;

    std::function<void (double seconds)> onScrubStart;
    std::function<void (double seconds)> onScrubMove;
    std::function<void()> onScrubEnd;

    double playheadFraction = 0.0;
    std::vector<WaveformBin> overviewPeaks, detailPeaks;
    int32_t mode = 0;
    DeckTimeline timeline;
    bool trackLoaded = false;
    std::vector<deck::DeckMarker> markers;
    double overrideSeconds = -1.0;
    int32_t zoomIndex = 3;

    void setPeaks (std::vector<WaveformBin> overview, std::vector<WaveformBin> detail, int32_t newMode);
    double windowSeconds() const;
    double secondsPerPixel() const;
    double playheadSeconds() const { return extrapolatePlayheadSeconds (timeline, overrideSeconds); }
    void setAnimating (bool on);
    bool isAnimating() const { return isTimerRunning(); }
    // One beat of the 60 Hz timer; answers whether it repainted.
    bool animationStep();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void timerCallback() override { animationStep(); }
    void drawWaveformColumns (juce::Graphics&, juce::Rectangle<float> inner, double playhead, double window) const;

    double lastPixel_ = -1.0e18;
    bool dragging_ = false;
    float anchorX_ = 0.0f;
    double anchorSeconds_ = 0.0;
};

// A transport button: a gradient face, lit in its base colour; text or icon.
class SidebarDeckComponent::GradientTransportButton final : public juce::TextButton
{
public:
    GradientTransportButton (const juce::String& text, juce::Colour base);
    void setIcon (juce::Path icon) { icon_ = std::move (icon); repaint(); }
    juce::Colour baseColour() const noexcept { return base_; }

    // Also used for the playlist's mode buttons.
    static void paintFace (juce::Graphics&, juce::Rectangle<float> area, juce::Colour base, bool lit, bool hovered,
                           bool pressed, bool enabled, const juce::String& text, const juce::Path* icon);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::Colour base_;
    juce::Path icon_;
};

// The vertical control shared by the gain fader and the tempo rail: the
// travel runs 19 px in from the top and the bottom; a left press (while
// enabled) or a drag sets the value at the pointer (t = 0 at the top, 1 at the
// bottom) and reports it; a double click resets to 0.
class DeckRailControl : public juce::Component
{
public:
    static constexpr int inset = 19;

    std::function<void (float value)> onValueChanged;

    float value() const noexcept { return value_; }
    void setValue (float v); // repaints on change; no callback
    bool isDragging() const noexcept { return dragging_; }
    void dropDrag() { dragging_ = false; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

protected:
    virtual float valueAtTravel (float t) const = 0;

private:
    void applyPointer (float y);
    float value_ = 0.0f;
    bool dragging_ = false;
};

// The gain fader: dB through faderPositionToDb; double click is 0 dB.
class SidebarDeckComponent::DeckControlStrip final : public DeckRailControl
{
public:
    juce::String valueText() const;
    void paint (juce::Graphics&) override;

private:
    float valueAtTravel (float t) const override { return faderPositionToDb (1.0f - t); }
};

// The tempo rail: +16 % at the top to -16 % at the bottom; double click is 0 %.
class SidebarDeckComponent::PitchRail final : public DeckRailControl
{
public:
    juce::String valueText() const;
    void paint (juce::Graphics&) override;

private:
    float valueAtTravel (float t) const override { return 16.0f - 2.0f * t * 16.0f; }
};

// The dark inset frame of the strips and the information band.
void drawDeckInsetFrame (juce::Graphics&, juce::Rectangle<float> area);

// The jog wheel: dragging round it reports the accumulated turn in degrees
// (clockwise positive, wrapped per step so 12 o'clock never jumps). While the
// deck plays it redraws on every display frame.
class SidebarDeckComponent::JogWheel final : public juce::Component
{
public:
    std::function<void()> onJogBegin;
    std::function<void (double accumulatedDegrees)> onJogMove;
    std::function<void()> onJogEnd;

    ~JogWheel() override;
    void setTimeline (const DeckTimeline& timeline);
    const DeckTimeline& timeline() const noexcept { return timeline_; }
    double shownSeconds() const { return extrapolatePlayheadSeconds (timeline_); }
    bool isFollowingDisplay() const noexcept { return vblank_ != nullptr; }
    // One display frame; answers whether it repainted.
    bool displayFrame (double nowMs);
    double angleAt (juce::Point<float> p) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    DeckTimeline timeline_;
    std::unique_ptr<juce::VBlankAttachment> vblank_;
    double lastDrawnSeconds_ = -1.0;
    double lastFrameMs_ = 0.0;
    bool dragging_ = false;
    double lastAngle_ = 0.0;
    double accumulated_ = 0.0;
};
} // namespace plinova

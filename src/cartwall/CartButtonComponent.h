#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "settings/AutoColour.h"

#include <functional>

namespace plinova
{
struct Cart;

// One cue pad of the cart wall: a self-drawn button that shows one slot of a
// Bank (name, colour, hotkey chip, MIDI and group badges, duration or
// remaining time, play-mode letters, fault mark and, while playing, a green
// face with progress and a small level meter) and turns mouse gestures into
// six slot callbacks. It holds no model data: the pad refresh pushes a
// pointer to the cart and the display values into it.
class CartButtonComponent final : public juce::Component,
                                  public juce::SettableTooltipClient,
                                  private juce::Timer
{
public:
    CartButtonComponent() = default;
    ~CartButtonComponent() override;

    std::function<void (int slot)> onPress_, onRelease_, onAssign_, onEdit_, onStop_, onRemove_;

    void setSlotPosition (int bankIndex, int slot);
    void setHotkeyLabel (const juce::String& label) { hotkeyLabel_ = label; }
    void setCart (const Cart* cart, const juce::String& timeText, bool looped, int playMode, int concurrency);
    void setPlaying (bool playing);
    void setTimeText (const juce::String& text);
    void setProgress (float fraction);
    void setReadinessState (int state);
    void setDropHighlight (bool highlighted);
    void setRightClickStopEnabled (bool enabled) { rightClickStop_ = enabled; }

    int bankIndex() const noexcept { return bankIndex_; }
    int slot() const noexcept { return slot_; }
    const juce::String& hotkeyLabel() const noexcept { return hotkeyLabel_; }
    const juce::String& timeText() const noexcept { return timeText_; }
    const Cart* cart() const noexcept { return cart_; }
    bool isLooped() const noexcept { return looped_; }
    int playMode() const noexcept { return playMode_; }
    int concurrency() const noexcept { return concurrency_; }
    bool isPlaying() const noexcept { return playing_; }
    bool isPressed() const noexcept { return pressed_; }
    bool hasDropHighlight() const noexcept { return dropHighlight_; }
    float progress() const noexcept { return progress_; }
    int readinessState() const noexcept { return readinessState_; }
    bool isAssigned() const noexcept;

    // The add icon's square of an empty pad of this size.
    static juce::Rectangle<float> addIconSquare (juce::Rectangle<int> bounds);
    // Scale of a pad's metrics: min(width, height) / 120 within 0.6..1.2.
    static float metricScale (int width, int height) noexcept;
    // The name as drawn: "Untitled" when empty; more than 50 characters cut to 47 and "...".
    static juce::String displayName (const juce::String& name);
    // MIDI note caption: "C3" for 60; notes above 127 count as 127.
    static juce::String midiNoteName (int note);
    // Size in points of a pad name in a box with at most maxLines lines.
    static float fitNameFontSize (const juce::String& text, juce::Rectangle<float> box, int maxLines, int cartFontSize);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void timerCallback() override { repaint(); }
    void paintAssigned (juce::Graphics& g, float s);

    int bankIndex_ = 0;
    int slot_ = 0;
    juce::String hotkeyLabel_;
    juce::String timeText_;
    const Cart* cart_ = nullptr;
    bool looped_ = false;
    int playMode_ = 0;
    int concurrency_ = 0;
    bool playing_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    bool dropHighlight_ = false;
    float progress_ = 0.0f;
    int readinessState_ = 0;
    bool dragArmed_ = false;
    bool copyDrag_ = false;
    bool pressActive_ = false;
    bool rightClickStop_ = true;
    juce::Point<int> mouseDownPosition_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CartButtonComponent)
};

// Where the meter bars and the time text of a playing pad go.
struct PlayingMeterLayout
{
    int barCount = 0;
    int barWidth = 0;
    int barHeight = 0;
    int gap = 0;
    int barsX = 0;
    int barsBottom = 0;
    juce::Rectangle<int> timeBox;
};

PlayingMeterLayout layoutPlayingMeter (juce::Rectangle<int> card, juce::Rectangle<int> strip, int timeWidth, int limit);

// Recognises "plinova:<bank>:<slot>" and "plinova-cart:<bank>:<slot>".
bool parsePadDragDescription (const juce::String& description, int& bankIndex, int& slot);
} // namespace plinova

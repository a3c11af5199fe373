#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plinova
{
// A small HSV/RGB colour picker (284 x 320): a saturation/brightness square,
// a hue bar and three channel sliders; onPick follows every change.
class ColourPickerPopover : public juce::Component
{
public:
    ColourPickerPopover (juce::uint32 argb, std::function<void (juce::Colour)> onPick);

    juce::Colour getColour() const noexcept { return juce::Colour (colour); }
    float getHue() const noexcept { return hue; }
    float getSaturation() const noexcept { return saturation; }
    float getBrightness() const noexcept { return brightness; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    juce::Rectangle<int> squareArea() const noexcept { return squareRect; }
    juce::Rectangle<int> hueArea() const noexcept { return hueRect; }
    juce::Rectangle<int> channelArea (int index) const noexcept { return channelRects[(size_t) index]; }

private:
    juce::uint32 colour;
    std::function<void (juce::Colour)> onPick;
    float hue = 0.0f, saturation = 0.0f, brightness = 0.0f;
    juce::Rectangle<int> previewRect, squareRect, hueRect;
    std::array<juce::Rectangle<int>, 3> channelRects;

    void deriveHsv();
    void handle (juce::Point<int> position);
    void layoutAreas();
};

// Opens the picker in a call-out box pointing at `anchor`, inside `parent`.
void showColourPicker (juce::Component& anchor, juce::uint32 argb, std::function<void (juce::Colour)> onPick,
                       juce::Component* parent);
} // namespace plinova

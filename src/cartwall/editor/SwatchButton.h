#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// A colour swatch: a filled square, white-framed when selected; the custom
// swatch carries a plus, a "no colour" swatch a diagonal line.
class SwatchButton : public juce::Button
{
public:
    SwatchButton() : juce::Button ({}) {}

    juce::Colour colour { 0xff808080 };
    bool selected = false;
    bool noColour = false;
    bool custom = false;

    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;
};
} // namespace plinova

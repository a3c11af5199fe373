#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace plinova
{
// A dialog footer button. Its kind sets its look: 0 and 3 primary (accent),
// 1 cancel (light, placed at the right end by layoutFooterButtons),
// 2 secondary; any other kind a plain button.
class FooterButton : public juce::TextButton
{
public:
    enum Kind
    {
        primary = 0,
        cancel = 1,
        secondary = 2,
        primaryAlternate = 3
    };

    explicit FooterButton (const juce::String& text, int kind = primary);

    int getKind() const noexcept { return kind_; }
    void setKind (int kind);

    struct Colours
    {
        juce::Colour fill, border, text;
    };

    // Fill, border and text of a kind in the live palette, before the
    // enabled, down and hover adjustments.
    static Colours coloursForKind (int kind);

    void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;

private:
    int kind_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FooterButton)
};

// max(96, ceil(width of the button text in the bold 11.5 pt UI font) + 28).
int footerButtonWidth (const juce::Button& button);

// Lays out a dialog footer along the bottom of `area`: a row of at most 32 px
// and a gap of at most 14 px above it are taken from `area`; the kind-1
// (cancel) footer buttons go to the right end in their order, the other
// buttons to their left in theirs, 8 px apart. Null entries are skipped.
// Answers the reduced area (also written back into `area`).
juce::Rectangle<int> layoutFooterButtons (juce::Rectangle<int>& area, const std::vector<juce::Button*>& buttons);
} // namespace plinova

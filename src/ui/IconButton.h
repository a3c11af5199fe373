#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// An icon-only button of the title bar, toolbar, sidebars and panels. Its
// text is both its name and its tooltip. The icon and active colours are the
// palette's textSecondary and accent as they were when the button was built.
class IconButton : public juce::Button
{
public:
    IconButton (int iconKind, const juce::String& text);

    void setIconKind (int kind);
    int getIconKind() const noexcept { return iconKind_; }

    void setIconColour (juce::Colour colour);
    juce::Colour getIconColour() const noexcept { return iconColour_; }
    juce::Colour getActiveColour() const noexcept { return activeColour_; }

    // Shows the button as selected; repaints on a change.
    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active_; }

    // A flat button has no background in any state.
    void setFlat (bool shouldBeFlat);
    void setInsetFraction (float fraction);

    void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;

private:
    int iconKind_;
    juce::Colour iconColour_;
    juce::Colour activeColour_;
    bool active_ = false;
    bool flat_ = false;
    float insetFraction_ = 0.28f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// A pill-shaped on/off switch of the settings pages; its toggle state is the
// value. Clicking flips it.
class PillToggleButton : public juce::Button
{
public:
    explicit PillToggleButton (const juce::String& name = {});

    void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;

    // Track colour when off (on uses the palette's accent).
    static constexpr juce::uint32 offTrackColour = 0xff4b5560;
    static constexpr juce::uint32 offKnobColour = 0xffb5bec8;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillToggleButton)
};
} // namespace plinova

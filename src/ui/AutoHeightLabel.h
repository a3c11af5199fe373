#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova::form
{
// A label whose height follows its wrapped text. When its text changes it
// asks its parent to lay itself out again.
class AutoHeightLabel : public juce::Label
{
public:
    AutoHeightLabel (const juce::String& name = {}, const juce::String& text = {});

    // The height the label needs at that width: its text in its font wrapped
    // to the width less the left and right borders, plus the top and bottom
    // borders; at least the minimum height.
    int getHeightForWidth (int width) const;

    void setMinimumHeight (int height) noexcept { minimumHeight_ = height; }
    int getMinimumHeight() const noexcept { return minimumHeight_; }

protected:
    void textWasChanged() override;

private:
    int minimumHeight_ = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoHeightLabel)
};
} // namespace plinova::form

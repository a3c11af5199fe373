/*
 * Measures a label's wrapped text, so that a parent can ask for the height at a width before
 * placing it.
 */
#include "ui/AutoHeightLabel.h"

#include <cmath>

namespace plinova::form
{
AutoHeightLabel::AutoHeightLabel (const juce::String& name, const juce::String& text)
    : juce::Label (name, text)
{
}

int AutoHeightLabel::getHeightForWidth (int width) const
{
    const auto border = getBorderSize();
    juce::AttributedString attributed;
    attributed.append (getText(), getFont());
    juce::TextLayout layout;
    layout.createLayout (attributed, (float) juce::jmax (8, width - border.getLeft() - border.getRight()));
    // Rounded up so that a fractional text height does not cut off the last line.
    const int height = (int) std::ceil (layout.getHeight()) + border.getTop() + border.getBottom();
    return juce::jmax (minimumHeight_, height);
}

void AutoHeightLabel::textWasChanged()
{
    if (auto* parent = getParentComponent())
        parent->resized();
}
} // namespace plinova::form

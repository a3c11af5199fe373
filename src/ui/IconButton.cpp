/*
 * Paints a button as a vector icon over an optional background and keeps the settings that shape
 * it. The setters store a value and ask for a repaint; paintButton then works out fill, icon
 * colour and icon area from them on each paint.
 */
#include "ui/IconButton.h"

#include "ui/ActivePalette.h"
#include "ui/VectorIcons.h"

#include <optional>

namespace plinova
{
IconButton::IconButton (int iconKind, const juce::String& text)
    : juce::Button (text),
      iconKind_ (iconKind),
      iconColour_ (paletteColour (ThemeRole::textSecondary)),
      activeColour_ (paletteColour (ThemeRole::accent))
{
    setTooltip (text);
}

void IconButton::setIconKind (int kind)
{
    if (iconKind_ != kind)
    {
        iconKind_ = kind;
        repaint();
    }
}

void IconButton::setIconColour (juce::Colour colour)
{
    iconColour_ = colour;
    repaint();
}

void IconButton::setActive (bool shouldBeActive)
{
    if (active_ != shouldBeActive)
    {
        active_ = shouldBeActive;
        repaint();
    }
}

void IconButton::setFlat (bool shouldBeFlat)
{
    flat_ = shouldBeFlat;
    repaint();
}

void IconButton::setInsetFraction (float fraction)
{
    insetFraction_ = fraction;
    repaint();
}

void IconButton::paintButton (juce::Graphics& g, bool isHovered, bool isDown)
{
    const auto bounds = getLocalBounds().toFloat();

    if (! flat_)
    {
        // Active wins over pressed, and pressed over hovered. In the plain state it stays empty,
        // so no background is drawn.
        std::optional<juce::Colour> fill;
        if (active_)
            fill = activeColour_;
        else if (isDown)
            fill = paletteColour (ThemeRole::outline);
        else if (isHovered)
            fill = paletteColour (ThemeRole::controlBackground);

        if (fill)
        {
            g.setColour (*fill);
            g.fillRect (bounds.reduced (1.0f));
        }
    }

    const auto colour = active_ ? juce::Colours::white
                                : (isHovered ? iconColour_.brighter (0.35f) : iconColour_);
    // The fraction is taken off each side: at 0.28 a button 50 px wide leaves 22 px for the icon.
    const auto iconArea = bounds.reduced (insetFraction_ * bounds.getWidth(), insetFraction_ * bounds.getHeight());
    drawVectorIcon (g, iconKind_, iconArea, colour);
}
} // namespace plinova

/*
 * Paints a clickable card straight from its stored texts, flags and icon source, without child
 * components. The setters only store values and ask for a repaint; the SVG is turned into a
 * drawable by refreshIcon at the start of paint. That drawable is cached together with the text
 * colour it was made for, so a palette change is picked up by the next paint. A click runs onClick
 * and leaves the selection alone, so the owner has to call setSelected.
 */
#include "ui/CuePadOptionCard.h"

#include "ui/ActivePalette.h"
#include "ui/SvgDrawable.h"
#include "ui/UiFont.h"

namespace plinova
{
CuePadOptionCard::CuePadOptionCard()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CuePadOptionCard::setTexts (const juce::String& newTitle, const juce::String& newSubtitle, const juce::String& newBadge)
{
    title = newTitle;
    subtitle = newSubtitle;
    badge = newBadge;
    repaint();
}

void CuePadOptionCard::setIconSvg (std::string svg, int size)
{
    iconSvg = std::move (svg);
    iconSize = size;
    // Dropping the cached drawable makes the next paint build one from the new source.
    icon.reset();
    iconColour = juce::Colour (0);
    repaint();
}

void CuePadOptionCard::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void CuePadOptionCard::mouseDown (const juce::MouseEvent&)
{
    // Fires on the press, without waiting for the release.
    if (isEnabled() && onClick)
        onClick();
}

void CuePadOptionCard::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void CuePadOptionCard::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void CuePadOptionCard::refreshIcon()
{
    if (iconSvg.empty())
    {
        icon.reset();
        iconColour = juce::Colour (0);
        return;
    }
    const auto text = paletteColour (ThemeRole::textPrimary);
    // When the text colour has changed, the icon is parsed again instead of recoloured, because
    // replaceColour looks for the source's blacks and those are gone after the first pass.
    if (icon != nullptr && iconColour == text)
        return;
    icon = drawableFromSvg (iconSvg.data(), iconSvg.size());
    if (icon != nullptr)
    {
        icon->replaceColour (juce::Colours::black, text);
        icon->replaceColour (juce::Colour (0xff1d1d1b), text);
    }
    iconColour = text;
}

void CuePadOptionCard::paint (juce::Graphics& g)
{
    refreshIcon();
    const float alpha = isEnabled() ? 1.0f : 0.45f;
    auto bounds = getLocalBounds();
    int ix = insetX, iy = insetY;
    if (selected)
    {
        g.setColour (paletteColour (ThemeRole::accent).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
        g.drawRect (bounds, 2);
        --ix;
        --iy;
    }
    else
    {
        g.setColour (paletteColour (hovered && isEnabled() ? ThemeRole::textFaint : ThemeRole::border));
        g.drawRect (bounds, 1);
    }

    auto content = bounds.reduced (ix, iy);
    // An icon above 18 px stands beside both texts, in a block of at most 52 px centred in the
    // card. At size 32 its box takes 36 px and the gap 8, so the text starts 44 px in.
    if (icon != nullptr && iconSize > 18)
    {
        const int blockHeight = std::min (content.getHeight(), 52);
        content = content.withSizeKeepingCentre (content.getWidth(), blockHeight);
        auto box = content.removeFromLeft (std::min (content.getWidth(), iconSize + 4));
        icon->drawWithin (g, box.withSizeKeepingCentre (iconSize, iconSize).toFloat(), juce::RectanglePlacement::centred, alpha);
        content.removeFromLeft (8);
    }

    auto titleLine = content.withHeight (std::min (content.getHeight(), 18));
    // Taken before a small icon and the badge cut into the title line, so the subtitle keeps the
    // full width below them.
    const auto subtitleArea = content.withTrimmedTop (titleLine.getHeight() + 4);
    if (icon != nullptr && iconSize <= 18)
    {
        auto box = titleLine.removeFromLeft (std::min (titleLine.getWidth(), iconSize + 2));
        icon->drawWithin (g, box.withSizeKeepingCentre (iconSize, iconSize).toFloat(), juce::RectanglePlacement::centred, alpha);
        titleLine.removeFromLeft (6);
    }

    if (badge.isNotEmpty())
    {
        const int w = std::min (20, titleLine.getWidth());
        const juce::Rectangle<int> box (titleLine.getRight() - w, titleLine.getY() + 1, w, std::max (0, titleLine.getHeight() - 2));
        g.setColour (paletteColour (ThemeRole::controlBackground).withMultipliedAlpha (alpha));
        g.fillRect (box);
        g.setColour (paletteColour (selected ? ThemeRole::accent : ThemeRole::border).withMultipliedAlpha (alpha));
        g.drawRect (box, 1);
        g.setColour (paletteColour (ThemeRole::textPrimary).withMultipliedAlpha (alpha));
        g.setFont (uiFont (16.0f, true));
        g.drawText (badge, box, juce::Justification::centred, false);
        // The title gives up the badge's width and a 6 px gap, 26 px in all for a full-size badge,
        // so a long title cannot run under it.
        titleLine.setWidth (std::max (0, titleLine.getWidth() - w - 6));
    }

    g.setColour (paletteColour (ThemeRole::textPrimary).withMultipliedAlpha (alpha));
    g.setFont (uiFont (16.0f, true));
    g.drawFittedText (title, titleLine, juce::Justification::topLeft, 1);

    g.setColour (paletteColour (ThemeRole::textFaint).withMultipliedAlpha (alpha));
    g.setFont (uiFont (16.0f));
    g.drawFittedText (subtitle, subtitleArea, juce::Justification::topLeft, 3);
}
} // namespace plinova

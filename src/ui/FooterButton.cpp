/*
 * Draws the footer buttons of a dialog and places them in a row. The kind stored in a button picks
 * its three colours, which paintButton then adjusts for the disabled, pressed or hovered state.
 * layoutFooterButtons reads the same kind to decide the order and takes each width from
 * footerButtonWidth, so the kind governs both look and position.
 */
#include "ui/FooterButton.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
FooterButton::FooterButton (const juce::String& text, int kind)
    : juce::TextButton (text), kind_ (kind)
{
}

void FooterButton::setKind (int kind)
{
    if (kind_ != kind)
    {
        kind_ = kind;
        repaint();
    }
}

FooterButton::Colours FooterButton::coloursForKind (int kind)
{
    const auto white = juce::Colour (0xffffffffu);
    switch (kind)
    {
        case primary:
        case primaryAlternate:
            return { paletteColour (ThemeRole::accent), juce::Colour (0xfff05050u), white };
        case cancel:
            return { juce::Colour (0xfff1f2f3u), juce::Colour (0xffd4d4d8u), juce::Colour (0xff111114u) };
        case secondary:
        {
            // The palette sets this fill, so the text colour follows its brightness: dark on a
            // light fill, white on a dark one.
            const auto fill = paletteColour (ThemeRole::footerButtonBackground);
            return { fill, paletteColour (ThemeRole::footerButtonBorder),
                     fill.getPerceivedBrightness() > 0.5f ? juce::Colour (0xff111114u) : white };
        }
        default:
            return { paletteColour (ThemeRole::buttonBackground), paletteColour (ThemeRole::outline), white };
    }
}

void FooterButton::paintButton (juce::Graphics& g, bool isHovered, bool isDown)
{
    auto [fill, border, text] = coloursForKind (kind_);

    if (! isEnabled())
    {
        fill = fill.withMultipliedAlpha (0.42f);
        text = text.withMultipliedAlpha (0.48f);
        border = border.withMultipliedAlpha (0.35f);
    }
    else if (isDown)
    {
        fill = fill.darker (0.08f);
    }
    else if (isHovered)
    {
        // The cancel fill is nearly white and could hardly get brighter, so its hover darkens
        // instead.
        fill = kind_ == cancel ? fill.darker (0.06f) : fill.brighter (0.08f);
    }

    const auto bounds = getLocalBounds();
    g.setColour (fill);
    g.fillRect (bounds);
    g.setColour (border);
    g.drawRect (bounds, 1);

    g.setColour (text);
    g.setFont (makeUiFont (11.5f, true));
    g.drawFittedText (getButtonText(), bounds.reduced (8, 0), juce::Justification::centred, 1);
}

int footerButtonWidth (const juce::Button& button)
{
    // Must be the font paintButton draws with, or the measured width no longer fits the text.
    const auto width = makeUiFont (11.5f, true).getStringWidthFloat (button.getButtonText());
    // A text 80.3 px wide gives 81 + 28 = 109; one of 60 px gives 88 and is raised to 96. The 28
    // covers the 8 px insets of paintButton on both sides and 12 px to spare.
    return juce::jmax (96, (int) std::ceil (width) + 28);
}

juce::Rectangle<int> layoutFooterButtons (juce::Rectangle<int>& area, const std::vector<juce::Button*>& buttons)
{
    auto isCancel = [] (juce::Button* b) {
        auto* footer = dynamic_cast<FooterButton*> (b);
        return footer != nullptr && footer->getKind() == FooterButton::cancel;
    };

    // Two passes keep the given order within each group while moving the cancel buttons to the
    // end.
    std::vector<juce::Button*> ordered;
    for (auto* b : buttons)
        if (b != nullptr && ! isCancel (b))
            ordered.push_back (b);
    for (auto* b : buttons)
        if (b != nullptr && isCancel (b))
            ordered.push_back (b);

    const int rowHeight = juce::jmin (32, area.getHeight());
    const auto row = area.removeFromBottom (rowHeight);
    area.removeFromBottom (juce::jmin (14, area.getHeight()));

    int remaining = row.getWidth();
    // Placed from the right: in a row 300 px wide, two 96 px buttons take x 204 to 300 and 100 to
    // 196. When space runs out, the leftmost buttons shrink, down to zero width.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
    {
        const int w = juce::jmin (footerButtonWidth (**it), remaining);
        (*it)->setBounds (row.getX() + remaining - w, row.getY(), w, rowHeight);
        remaining -= w;
        remaining -= juce::jmin (8, remaining);
    }
    return area;
}
} // namespace plinova

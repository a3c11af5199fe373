/*
 * Draws a square that shows a binding and sets a Learn and a Clear button beside it. The tile
 * knows nothing of bindings: its owner passes the captions through setDisplay and gets presses
 * back through onLearn and onClear.
 */
#include "cartwall/midi/TriggerTile.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
void TriggerSquare::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (paletteColour (ThemeRole::tileBackground));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (paletteColour (ThemeRole::outline));
    // Moved in by half a pixel so that the one pixel outline is not cut off at the edge.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    const auto area = getLocalBounds().reduced (4);
    const auto mainColour = paletteColour (dimmed_ ? ThemeRole::textSecondary : ThemeRole::textPrimary);
    if (subText_.isNotEmpty())
    {
        const auto mainFont = makeUiFont (19.0f, true);
        const auto subFont = makeUiFont (9.5f);
        const int mainH = juce::roundToInt (mainFont.getHeight());
        const int subH = juce::roundToInt (subFont.getHeight());
        // Centres both lines and their 3 pixel gap as one block: lines of 19 and 10 in an area 64
        // high starting at 4 give 4 + (64 - 32) / 2 = 20.
        const int top = area.getY() + (area.getHeight() - (mainH + 3 + subH)) / 2;
        g.setColour (mainColour);
        g.setFont (mainFont);
        g.drawFittedText (mainText_, area.getX(), top, area.getWidth(), mainH, juce::Justification::centred, 1, 0.4f);
        g.setColour (paletteColour (ThemeRole::textSecondary));
        g.setFont (subFont);
        g.drawFittedText (subText_, area.getX(), top + mainH + 3, area.getWidth(), subH, juce::Justification::centred, 1, 0.4f);
    }
    else
    {
        g.setColour (mainColour);
        g.setFont (makeUiFont (32.0f, true));
        // Without a sub caption the larger text may wrap onto two lines.
        g.drawFittedText (mainText_, area, juce::Justification::centred, 2, 0.4f);
    }
}

TriggerTile::TriggerTile (int squareSize) : squareSize_ (squareSize)
{
    for (auto* b : { &learnButton_, &clearButton_ })
    {
        form::markFormControl (*b);
        // A click leaves the keyboard focus where it was, so the next key press still goes to the
        // component that had it.
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    // The callback is looked up at each press, so it may be set or replaced after construction.
    learnButton_.onClick = [this] { if (onLearn) onLearn(); };
    clearButton_.onClick = [this] { if (onClear) onClear(); };
    addAndMakeVisible (square_);
}

void TriggerTile::setDisplay (const juce::String& mainCaption, const juce::String& subCaption, bool dimmed)
{
    square_.mainText_ = mainCaption;
    square_.subText_ = subCaption;
    square_.dimmed_ = dimmed;
    square_.repaint();
}

void TriggerTile::resized()
{
    auto area = getLocalBounds();
    square_.setBounds (area.removeFromLeft (std::min (squareSize_, area.getWidth())));
    area.removeFromLeft (8);
    auto column = area.removeFromLeft (std::min (squareSize_, std::max (0, area.getWidth())));
    // Both buttons and their gap fill the height of the square: a size of 72 gives 32 + 8 + 32.
    const int h = (squareSize_ - 8) / 2;
    learnButton_.setBounds (column.removeFromTop (h));
    column.removeFromTop (8);
    clearButton_.setBounds (column.removeFromTop (h));
}
} // namespace plinova

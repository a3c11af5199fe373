/*
 * Draws a layout as a numbered grid and turns clicks and key presses into edits of single cells. A
 * left click on an editable grid stores the cell in selectedCell, and the next suitable key press
 * ends the selection and reports the cell through onCellEdited. The edit is not written into the
 * layout held here: the new key shows only after setLayout is called. Painting and hit testing
 * derive the cell size from the same gap, column and row counts, so those must stay in step.
 */
#include "settings/KeyboardPresetPreview.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
constexpr int gap = 4;
constexpr int columns = 6;
constexpr int rows = 4;
} // namespace

KeyboardPresetPreview::KeyboardPresetPreview()
{
    layout_ = findHotkeyPreset ("qwerty");
}

void KeyboardPresetPreview::setLayout (const HotkeyLayout& layout)
{
    layout_.id = layout.id;
    layout_.displayName = layout.displayName;
    layout_.keys = layout.keys;
    repaint();
}

// Positions run row by row from the top left. At a width of 620 a cell is (620 - 20) / 6 = 100
// wide, so position 8 is column 2 of row 1 and starts at x = 2 * 104 = 208.
juce::Rectangle<float> KeyboardPresetPreview::cellBounds (int position) const
{
    const float w = (float) (getWidth() - (columns - 1) * gap) / (float) columns;
    const float h = (float) (getHeight() - (rows - 1) * gap) / (float) rows;
    return { (float) (position % columns) * (w + gap), (float) (position / columns) * (h + gap), w, h };
}

int KeyboardPresetPreview::cellAt (juce::Point<int> point) const
{
    // The pitch is a cell plus its gap, so a click in a gap belongs to the cell on its left or
    // above it: with a pitch of 104, x = 103 still gives column 0. A pitch of zero or less is
    // refused below, before it is used as a divisor.
    const float pitchX = (float) (getWidth() - (columns - 1) * gap) / (float) columns + gap;
    const float pitchY = (float) (getHeight() - (rows - 1) * gap) / (float) rows + gap;
    if (point.x < 0 || point.y < 0 || pitchX <= 0.0f || pitchY <= 0.0f)
        return -1;
    const int column = (int) ((float) point.x / pitchX);
    const int row = (int) ((float) point.y / pitchY);
    if (column >= columns || row >= rows)
        return -1;
    return row * columns + column;
}

void KeyboardPresetPreview::paint (juce::Graphics& g)
{
    // An editable grid is drawn at full strength even when it is not active. The accent colour is
    // never dimmed.
    const bool full = active || editable;
    auto dim = [full] (juce::Colour c) { return full ? c : c.withMultipliedAlpha (0.4f); };
    const auto fill = dim (paletteColour (ThemeRole::dialogBackground));
    const auto outline = dim (paletteColour (ThemeRole::outline));
    const auto primary = dim (paletteColour (ThemeRole::textPrimary));
    const auto faint = dim (paletteColour (ThemeRole::textFaint));
    const auto accent = paletteColour (ThemeRole::accent);

    for (int p = 0; p < columns * rows; ++p)
    {
        const auto cell = cellBounds (p);
        const bool selected = p == selectedCell;
        g.setColour (fill);
        g.fillRoundedRectangle (cell, 4.0f);
        g.setColour (selected ? accent : outline);
        g.drawRoundedRectangle (cell.reduced (0.5f), 4.0f, selected ? 2.0f : 1.0f);

        g.setColour (faint);
        g.setFont (uiFont (16.0f));
        g.drawText (juce::String (p + 1), cell.withTrimmedLeft (5.0f).withTrimmedTop (3.0f), juce::Justification::topLeft, false);

        if (selected)
        {
            g.setColour (accent);
            g.setFont (uiFont (16.0f));
            g.drawText (juce::String (juce::CharPointer_UTF8 ("press a key\xe2\x80\xa6")), cell, juce::Justification::centred, false);
            // The prompt takes the place of the key, which is not drawn while the cell waits for
            // input.
            continue;
        }
        const auto key = layout_.keys[(size_t) p];
        if (key == 0)
        {
            g.setColour (faint);
            g.setFont (uiFont (20.0f, true));
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), cell, juce::Justification::centred, false);
        }
        else
        {
            g.setColour (primary);
            g.setFont (uiFont (20.0f, true));
            g.drawText (juce::String::charToString (key).toUpperCase(), cell, juce::Justification::centred, false);
        }
    }
}

void KeyboardPresetPreview::mouseDown (const juce::MouseEvent& e)
{
    if (! editable)
        return;
    const int cell = cellAt (e.getPosition());
    if (cell < 0)
        return;
    if (e.mods.isRightButtonDown())
    {
        // A right click clears the clicked cell at once and also ends a selection pending on
        // another cell.
        selectedCell = -1;
        if (onCellEdited)
            onCellEdited (cell, 0);
    }
    else
    {
        selectedCell = cell;
        grabKeyboardFocus();
    }
    repaint();
}

bool KeyboardPresetPreview::keyPressed (const juce::KeyPress& key)
{
    if (! editable || selectedCell < 0)
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        selectedCell = -1;
        repaint();
        return true;
    }
    // Returning false leaves Tab and Return to other handlers, so neither can be assigned to a
    // cell.
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey)
        return false;
    // The cell number is kept in a local because selectedCell is reset before the callback runs;
    // the callback then finds the selection already closed.
    const int cell = selectedCell;
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey || code == juce::KeyPress::spaceKey)
    {
        selectedCell = -1;
        repaint();
        if (onCellEdited)
            onCellEdited (cell, 0);
        return true;
    }
    if (code > 0xFFFF)
        return true; // function, navigation and keypad keys: ignored, the cell stays selected
    // Keys are reported in lower case, so 'A' (65) arrives as 97. Codes below 33, the control
    // characters and the space, are swallowed and leave the cell waiting.
    const int lower = (int) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);
    if (lower < 33)
        return true;
    selectedCell = -1;
    repaint();
    if (onCellEdited)
        onCellEdited (cell, lower);
    return true;
}

void KeyboardPresetPreview::focusLost (FocusChangeType)
{
    // A cell must not go on asking for a key once the keyboard focus is elsewhere.
    if (selectedCell >= 0)
    {
        selectedCell = -1;
        repaint();
    }
}
} // namespace plinova

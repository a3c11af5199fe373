#include "cartwall/setsettings/SettingsTabList.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
SettingsTabList::SettingsTabList (juce::StringArray names, int textInset) : names_ (std::move (names)), textInset_ (textInset)
{
}

void SettingsTabList::setSelectedIndex (int index)
{
    selected_ = index;
    repaint();
}

int SettingsTabList::rowAt (int y) const noexcept
{
    const int row = y / rowHeight;
    return y >= 0 && row < names_.size() ? row : -1;
}

void SettingsTabList::paint (juce::Graphics& g)
{
    for (int i = 0; i < names_.size(); ++i)
    {
        const juce::Rectangle<int> row (0, i * rowHeight, getWidth(), rowHeight);
        if (i == selected_)
        {
            g.setColour (paletteColour (ThemeRole::dialogBackground));
            g.fillRect (row);
            g.setColour (paletteColour (ThemeRole::accent));
            g.fillRect (row.withWidth (3));
        }
        else if (i == hover_)
        {
            g.setColour (paletteColour (ThemeRole::controlBackground));
            g.fillRect (row);
        }
        g.setColour (paletteColour (i == selected_ ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f, true));
        g.drawText (names_[i], row.withTrimmedLeft (textInset_).withWidth (std::max (0, getWidth() - 2 * textInset_)),
                    juce::Justification::centredLeft, true);
    }
}

void SettingsTabList::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.y);
    if (row != hover_)
    {
        hover_ = row;
        repaint();
    }
}

void SettingsTabList::mouseExit (const juce::MouseEvent&)
{
    hover_ = -1;
    repaint();
}

void SettingsTabList::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.y);
    if (row >= 0 && onSelect)
        onSelect (row);
}
} // namespace plinova

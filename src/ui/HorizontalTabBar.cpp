/*
 * Lays out, paints and hit-tests a row of named tabs. layoutTabs turns the names and the
 * component's size into one rectangle per tab, and both painting and mouse clicks work from those
 * rectangles, so any change of names, size or width mode has to run it again. A click reports the
 * new tab through onTabSelected, while changes made from code stay silent.
 */
#include "ui/HorizontalTabBar.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
void HorizontalTabBar::setTabs (const juce::StringArray& names)
{
    tabNames_ = names;
    // With tab 4 selected, a new list of three names selects tab 2; an empty list selects 0.
    if (selectedIndex_ < 0)
        selectedIndex_ = 0;
    else
        selectedIndex_ = juce::jmin (selectedIndex_, juce::jmax (0, tabNames_.size() - 1));
    layoutTabs();
    repaint();
}

void HorizontalTabBar::setSelectedIndex (int index)
{
    // The inner jmax keeps the upper limit at 0 when there are no tabs, so the range stays valid.
    const int clamped = juce::jlimit (0, juce::jmax (0, tabNames_.size() - 1), index);
    if (clamped != selectedIndex_)
    {
        selectedIndex_ = clamped;
        repaint();
    }
}

void HorizontalTabBar::setEqualWidths (bool shouldUseEqualWidths)
{
    if (equalWidths_ != shouldUseEqualWidths)
    {
        equalWidths_ = shouldUseEqualWidths;
        layoutTabs();
        repaint();
    }
}

void HorizontalTabBar::layoutTabs()
{
    tabBounds_.clear();
    const int count = tabNames_.size();
    const int width = getWidth();
    const int height = getHeight();

    if (equalWidths_ && count > 0 && width > 0)
    {
        // The remainder goes to the first tabs one pixel each, so the row fills the width exactly:
        // 100 px for three tabs gives 34, 33 and 33.
        const int base = width / count;
        const int extra = width % count;
        int x = 0;
        for (int i = 0; i < count; ++i)
        {
            const int w = base + (i < extra ? 1 : 0);
            tabBounds_.emplace_back (x, 0, w, height);
            x += w;
        }
        return;
    }

    // Every name is measured in bold, though only the selected one is drawn so; selecting a tab
    // therefore never shifts the others.
    const auto font = uiFont (16.0f, true);
    int x = 0;
    for (const auto& name : tabNames_)
    {
        const int w = (int) std::ceil (font.getStringWidthFloat (name)) + 32;
        tabBounds_.emplace_back (x, 0, w, height);
        x += w;
    }
}

void HorizontalTabBar::resized()
{
    layoutTabs();
}

void HorizontalTabBar::paint (juce::Graphics& g)
{
    g.setColour (paletteColour (ThemeRole::border));
    // Drawn before the tabs so that the accent bar of the selected one covers it.
    g.fillRect (0, getHeight() - 2, getWidth(), 2);

    for (int i = 0; i < (int) tabBounds_.size() && i < tabNames_.size(); ++i)
    {
        const bool selected = i == selectedIndex_;
        const auto bounds = tabBounds_[(size_t) i];
        g.setFont (uiFont (16.0f, selected));
        g.setColour (paletteColour (selected ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.drawText (tabNames_[i], bounds, juce::Justification::centred, true);

        if (selected)
        {
            g.setColour (paletteColour (ThemeRole::accent));
            g.fillRect (bounds.getX(), getHeight() - 2, bounds.getWidth(), 2);
        }
    }
}

void HorizontalTabBar::mouseDown (const juce::MouseEvent& event)
{
    const auto point = event.getPosition();
    for (int i = 0; i < (int) tabBounds_.size(); ++i)
    {
        if (! tabBounds_[(size_t) i].contains (point))
            continue;

        const int index = juce::jmin (i, tabNames_.size() - 1);
        if (index < 0 || index == selectedIndex_)
            return;

        // The selection is stored before the callback runs, so a handler that asks for it sees the
        // new tab. Nothing here touches the bar after the callback.
        selectedIndex_ = index;
        repaint();
        if (onTabSelected)
            onTabSelected (index);
        return;
    }
}
} // namespace plinova

/*
 * Keeps bank panels in the order they were added and places them by index: one fills the wall, two
 * share a row, and any other count gives a two-by-two grid.
 */
#include "cartwall/CartwallView.h"

#include "ui/ActivePalette.h"

namespace plinova
{
BankPanelComponent& CartwallView::addPanel (std::unique_ptr<BankPanelComponent> panel)
{
    addAndMakeVisible (*panel);
    panels_.push_back (std::move (panel));
    return *panels_.back();
}

void CartwallView::setPanelCount (int n)
{
    n = (n == 1 || n == 2) ? n : 4;
    if (n == panelCount_)
        return;
    panelCount_ = n;
    // Panels past the count are only hidden; they stay owned and keep their index.
    for (size_t i = 0; i < panels_.size(); ++i)
        panels_[i]->setVisible (i == 0 || (int) i < panelCount_);
    // The view's own size is unchanged here, so JUCE would not trigger a new layout by itself.
    resized();
}

void CartwallView::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground));
}

void CartwallView::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    auto place = [this] (int index, juce::Rectangle<int> r) {
        if (index < (int) panels_.size())
            panels_[(size_t) index]->setBounds (r);
    };

    if (panelCount_ == 1)
    {
        place (0, b);
        return;
    }

    // One row of two panels inside (rx, ry, rw, rh).
    auto row = [&place] (int first, int rx, int ry, int rw, int rh) {
        // Integer halving leaves an odd pixel to the right panel: 805 wide gives 400, a gap of 4,
        // then 401.
        const int a = juce::jmin ((rw - 4) / 2, rw);
        place (first, { rx, ry, a, rh });
        const int gap = juce::jmin (rw - a, 4);
        place (first + 1, { rx + a + gap, ry, juce::jmax (0, rw - a - gap), rh });
    };

    if (panelCount_ == 2)
    {
        row (0, x, y, w, h);
        return;
    }

    const int t = juce::jmin ((h - 4) / 2, h);
    const int bottomY = y + t + juce::jmin (h - t, 4);
    row (0, x, y, w, t);
    row (2, x, bottomY, w, juce::jmax (0, y + h - bottomY));
}
} // namespace plinova

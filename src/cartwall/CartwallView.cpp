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

void CartwallView::setPanelCount (int count)
{
    panelCount_ = count == 1 || count == 2 ? count : 4;
    for (size_t i = 0; i < panels_.size(); ++i)
        panels_[i]->setVisible ((int) i < panelCount_);
    resized();
}

void CartwallView::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground));
}

void CartwallView::resized()
{
    auto area = getLocalBounds().reduced (4);
    const int shown = juce::jmin (panelCount_, (int) panels_.size());
    if (shown <= 0)
        return;
    const int columns = shown == 1 ? 1 : 2;
    const int rows = shown == 4 ? 2 : 1;
    const int w = area.getWidth() / columns;
    const int h = area.getHeight() / rows;
    for (int i = 0; i < shown; ++i)
        panels_[(size_t) i]->setBounds (area.getX() + (i % columns) * w, area.getY() + (i / columns) * h, w, h);
}
} // namespace plinova

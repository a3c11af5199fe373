#include "cartwall/BankTabsComponent.h"

#include "model/SetModel.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
void BankTabsComponent::setActiveBank (int index)
{
    if (index == activeBank_)
        return;
    activeBank_ = index;
    repaint();
}

void BankTabsComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground));
    auto area = getLocalBounds().reduced (8, 4);
    g.setFont (makeUiFont (9.0f, true));
    for (int i = 0; i < (int) model_.banks.size(); ++i)
    {
        const auto& bank = model_.banks[(size_t) i];
        const int width = juce::jmin (140, juce::roundToInt (g.getCurrentFont().getStringWidthFloat (bank.name)) + 36);
        const auto tab = area.removeFromLeft (width).toFloat();
        area.removeFromLeft (6);
        const bool active = i == activeBank_;
        g.setColour (active ? paletteColour (ThemeRole::selectedChoiceBackground) : paletteColour (ThemeRole::choiceBackground));
        g.fillRoundedRectangle (tab, 6.0f);
        g.setColour (juce::Colour (bank.colour));
        g.fillEllipse (tab.getX() + 10.0f, tab.getCentreY() - 4.0f, 8.0f, 8.0f);
        g.setColour (paletteColour (active ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.drawText (bank.name, tab.withTrimmedLeft (24.0f).withTrimmedRight (6.0f), juce::Justification::centredLeft, true);
    }
}
} // namespace plinova

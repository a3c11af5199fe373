#include "cartwall/BankPanelComponent.h"

#include "model/SetModel.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
BankPanelComponent::BankPanelComponent (SetModel& model, int panelIndex, int bankIndex, int rows, int columns)
    : model_ (model), panelIndex_ (panelIndex), bankIndex_ (bankIndex), rows_ (rows), columns_ (columns)
{
    setName ("BankPanel" + juce::String (panelIndex));
}

void BankPanelComponent::setBankIndex (int bankIndex)
{
    if (bankIndex == bankIndex_)
        return;
    bankIndex_ = bankIndex;
    repaint();
}

void BankPanelComponent::setActive (bool active)
{
    if (active == active_)
        return;
    active_ = active;
    repaint();
}

void BankPanelComponent::paint (juce::Graphics& g)
{
    const auto* bank = model_.findBank (bankIndex_);
    const int rows = bank != nullptr && bank->gridRows > 0 ? bank->gridRows : rows_;
    const int columns = bank != nullptr && bank->gridCols > 0 ? bank->gridCols : columns_;

    auto area = getLocalBounds().toFloat().reduced (4.0f);
    g.setColour (paletteColour (ThemeRole::controlBackground));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (active_ ? paletteColour (ThemeRole::accent) : paletteColour (ThemeRole::border));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);

    auto inner = area.reduced (8.0f);
    const auto header = inner.removeFromTop (24.0f);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (makeUiFont (9.5f, true));
    g.drawText (bank != nullptr ? bank->name : juce::String(), header, juce::Justification::centredLeft, true);
    inner.removeFromTop (6.0f);

    const float gap = 6.0f;
    const float padW = (inner.getWidth() - gap * (float) (columns - 1)) / (float) juce::jmax (1, columns);
    const float padH = (inner.getHeight() - gap * (float) (rows - 1)) / (float) juce::jmax (1, rows);
    if (padW <= 2.0f || padH <= 2.0f)
        return;

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            const juce::Rectangle<float> pad (inner.getX() + (float) c * (padW + gap), inner.getY() + (float) r * (padH + gap),
                                              padW, padH);
            const auto* cart = model_.findCart (bankIndex_, r * columns + c);
            const bool filled = cart != nullptr && cart->filePath.isNotEmpty();
            g.setColour (filled ? juce::Colour (cart->colour) : paletteColour (ThemeRole::emptyPadBackground));
            g.fillRoundedRectangle (pad, 6.0f);
            if (filled)
            {
                g.setColour (paletteColour (ThemeRole::fixedTextPrimary));
                g.setFont (makeUiFont (9.0f, true));
                g.drawFittedText (cart->name, pad.reduced (6.0f).toNearestInt(), juce::Justification::centred, 2);
            }
        }
}
} // namespace plinova

#include "ui/TitleBarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
TitleBarComponent::TitleBarComponent()
{
    setName ("TitleBar");
}

void TitleBarComponent::setTitleText (const juce::String& text)
{
    if (text == titleText_)
        return;
    titleText_ = text;
    repaint();
}

WindowControlKind TitleBarComponent::findControlAtPoint (juce::Point<float> point) const
{
    return getLocalBounds().toFloat().contains (point) ? WindowControlKind::caption : WindowControlKind::client;
}

void TitleBarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::titleBarBackground));
    g.setColour (paletteColour (ThemeRole::titleBarText));
    g.setFont (makeUiFont (9.0f, true));
    g.drawText (titleText_, getLocalBounds().reduced (12, 0), juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void TitleBarComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onMaximiseClicked)
        onMaximiseClicked();
}
} // namespace plinova

/*
 * Draws a Set's name and full path as painted text, and keeps one child button in the bottom right
 * corner. A press only hands the file to onDeleteSet; the component itself touches nothing on
 * disk.
 */
#include "settings/SetSettingsComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
SetSettingsComponent::SetSettingsComponent (const juce::File& setFile, const juce::String& displayName)
    : setFile_ (setFile), displayName_ (displayName)
{
    // The callback is tested at press time, so an owner can assign it after construction; until
    // then a press does nothing.
    deleteButton_.onClick = [this] {
        if (onDeleteSet)
            onDeleteSet (setFile_);
    };
    addAndMakeVisible (deleteButton_);
    setSize (460, 180);
}

void SetSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (20.0f, true));
    g.drawText (displayName_, 20, 16, getWidth() - 40, 28, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (14.0f));
    g.drawText (setFile_.getFullPathName(), 20, 48, getWidth() - 40, 20, juce::Justification::centredLeft, true);
}

void SetSettingsComponent::resized()
{
    // With the initial 460 by 180 size this puts the button at x 310, y 128, leaving a 20 pixel
    // margin.
    deleteButton_.setBounds (getWidth() - 20 - 130, getHeight() - 20 - 32, 130, 32);
}
} // namespace plinova

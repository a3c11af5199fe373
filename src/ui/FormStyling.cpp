/*
 * Gives labels, text editors and combo boxes their shared fonts, colours and alignment. Most label
 * styles go through configureLabel, which hands the colour to setTextRole; there the role is
 * stored as a component property and its current palette colour is set. Form controls are likewise
 * marked by a property.
 */
#include "ui/FormStyling.h"

#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova::form
{
namespace
{
void configureLabel (juce::Label& label, float px, bool bold, int role, juce::Justification justification)
{
    label.setFont (uiFont (px, bold));
    setTextRole (label, role);
    label.setJustificationType (justification);
}
} // namespace

void configurePageTitle (juce::Label& label)
{
    configureLabel (label, 20.0f, true, 1, juce::Justification::bottomLeft);
}

void configureSectionTitle (juce::Label& label)
{
    configureLabel (label, 16.0f, true, 2, juce::Justification::bottomLeft);
}

void configureFieldCaption (juce::Label& label)
{
    configureLabel (label, 16.0f, false, 2, juce::Justification::bottomLeft);
}

void configureFieldLabel (juce::Label& label)
{
    configureLabel (label, 16.0f, false, 3, juce::Justification::centredLeft);
}

void configureHint (juce::Label& label)
{
    configureLabel (label, 16.0f, false, 4, juce::Justification::centredLeft);
}

void configureDescription (juce::Label& label)
{
    configureLabel (label, 16.0f, false, 5, juce::Justification::topLeft);
    // A scale of 1 keeps the label from narrowing its letters to fit a long text.
    label.setMinimumHorizontalScale (1.0f);
}

void configureValueLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (uiFont (16.0f));
    // The colour is set directly, so unlike the other label styles this one stores no text role.
    label.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textSecondary));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize (juce::BorderSize<int> (0));
}

void configureTextEditor (juce::TextEditor& editor)
{
    const auto font = uiFont (18.0f);
    editor.setFont (font);
    // setFont alone affects only text entered later; this call restyles what the editor already
    // holds.
    editor.applyFontToAllText (font, true);
}

void configureComboBox (juce::ComboBox& box)
{
    // The mark must be set before resized() below, which lays out the box's text again.
    markFormControl (box);
    box.setJustificationType (juce::Justification::centredLeft);
    // Let the look-and-feel place and size the text for the new marking.
    box.resized();
}

void markFormControl (juce::Component& component)
{
    component.getProperties().set (componentProperties::formControl, true);
}

void setTextRole (juce::Component& component, int role)
{
    component.getProperties().set (componentProperties::textRole, role);
    // This fixes the colour as the palette has it now; the stored role does not update it by
    // itself.
    component.setColour (juce::Label::textColourId, textRoleColour (role));
}
} // namespace plinova::form

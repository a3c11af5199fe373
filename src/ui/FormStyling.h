#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Styling of the controls of settings pages and dialogs, applied once when a
// page or dialog builds them, so that every page looks alike.
namespace plinova::form
{
void configurePageTitle (juce::Label&);      // 20 px bold, text role 1, bottom-left
void configureSectionTitle (juce::Label&);   // 16 px bold, text role 2, bottom-left
void configureFieldCaption (juce::Label&);   // 16 px, text role 2, bottom-left
void configureFieldLabel (juce::Label&);     // 16 px, text role 3, centred-left
void configureHint (juce::Label&);           // 16 px, text role 4, centred-left
void configureDescription (juce::Label&);    // 16 px, text role 5, top-left, never squeezed

// Sets the text (without notification), 16 px in textSecondary, centred-left,
// no border.
void configureValueLabel (juce::Label&, const juce::String& text);

// 18 px for new and all existing text.
void configureTextEditor (juce::TextEditor&);

// Marks the box as a form control (16 px text, 8 px inset), centred-left.
void configureComboBox (juce::ComboBox&);

// Marks a control as a form control.
void markFormControl (juce::Component&);

// Stores the text role in "plTextRole" and sets the component's Label text
// colour to the role's palette colour.
void setTextRole (juce::Component&, int role);
} // namespace plinova::form

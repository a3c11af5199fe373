/*
 * Pushes the live palette into components that hold colours of their own. A switch first replaces
 * the palette, then refreshes the look-and-feel, then walks every desktop window to set colours
 * and repaint. That order matters because the later steps read their colours from the palette. The
 * walk picks its work by each component's run-time type, and labels take part only when they carry
 * a text role property.
 */
#include "ui/ThemeApplication.h"

#include "ui/PlinovaLookAndFeel.h"
#include "ui/UiFont.h"

namespace plinova
{
// Total over int: a role without a case, zero and negatives included, gets the primary text
// colour, so a label with an odd property value stays legible.
juce::Colour textRoleColour (int textRole)
{
    switch (textRole)
    {
        case 4: return paletteColour (ThemeRole::textSecondary);
        case 5: return paletteColour (ThemeRole::textFaint);
        case 6: return paletteColour (ThemeRole::textHint);
        case 7: return paletteColour (ThemeRole::fixedTextPrimary);
        case 8: return paletteColour (ThemeRole::fixedTextSecondary);
        case 9: return paletteColour (ThemeRole::fixedTextFaint);
        default: return paletteColour (ThemeRole::textPrimary);
    }
}

void applyThemeToTextEditor (juce::TextEditor& editor)
{
    const auto text = paletteColour (ThemeRole::textPrimary);
    const auto accent = paletteColour (ThemeRole::accent);
    editor.setColour (juce::TextEditor::backgroundColourId, paletteColour (ThemeRole::inputBackground));
    editor.setColour (juce::TextEditor::textColourId, text);
    editor.setColour (juce::TextEditor::outlineColourId, paletteColour (ThemeRole::outline));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    editor.setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.3f));
    editor.setColour (juce::CaretComponent::caretColourId, accent);
    editor.setFont (uiFont (17.333334f));
    // Setting textColourId affects text inserted later; what the editor already holds keeps its
    // old colour until it is recoloured here. Without this, old text could vanish against the new
    // background.
    editor.applyColourToAllText (text, true);
}

// Colours set on a component override the look-and-feel's, so they have to be written again at
// each switch. A component of none of these types gets no colours itself, but its children are
// still visited, which reaches controls nested at any depth.
void applyThemeRecursively (juce::Component& component)
{
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
        applyThemeToTextEditor (*editor);

    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
    {
        box->setColour (juce::ComboBox::backgroundColourId, paletteColour (ThemeRole::controlBackground));
        box->setColour (juce::ComboBox::textColourId, paletteColour (ThemeRole::textPrimary));
        // Fully transparent, so the box shows no outline from this colour in any theme.
        box->setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000u));
        box->setColour (juce::ComboBox::arrowColourId, paletteColour (ThemeRole::textSecondary));
    }

    if (auto* slider = dynamic_cast<juce::Slider*> (&component))
    {
        slider->setColour (juce::Slider::backgroundColourId, paletteColour (ThemeRole::inputBackground));
        slider->setColour (juce::Slider::trackColourId, paletteColour (ThemeRole::accent));
        slider->setColour (juce::Slider::thumbColourId, paletteColour (ThemeRole::textPrimary));
        slider->setColour (juce::Slider::textBoxTextColourId, paletteColour (ThemeRole::textPrimary));
        slider->setColour (juce::Slider::textBoxBackgroundColourId, paletteColour (ThemeRole::inputBackground));
        slider->setColour (juce::Slider::textBoxOutlineColourId, paletteColour (ThemeRole::outline));
        slider->setColour (juce::Slider::textBoxHighlightColourId, paletteColour (ThemeRole::accent).withAlpha (0.3f));
    }

    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        toggle->setColour (juce::ToggleButton::textColourId, paletteColour (ThemeRole::textPrimary));
        toggle->setColour (juce::ToggleButton::tickColourId, paletteColour (ThemeRole::accent));
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, paletteColour (ThemeRole::outline));
    }

    if (auto* list = dynamic_cast<juce::ListBox*> (&component))
    {
        list->setColour (juce::ListBox::backgroundColourId, paletteColour (ThemeRole::inputBackground));
        list->setColour (juce::ListBox::textColourId, paletteColour (ThemeRole::textPrimary));
        list->setColour (juce::ListBox::outlineColourId, paletteColour (ThemeRole::outline));
    }

    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        // A missing property reads as void. Such labels are skipped and keep the colour their
        // creator gave them.
        const auto& role = label->getProperties()[componentProperties::textRole];
        if (! role.isVoid())
            label->setColour (juce::Label::textColourId, textRoleColour ((int) role));
    }

    // Includes hidden children, so a panel shown after the switch already has the new colours.
    for (auto* child : component.getChildren())
        applyThemeRecursively (*child);
}

void repaintRecursively (juce::Component& component)
{
    component.repaint();
    for (auto* child : component.getChildren())
        repaintRecursively (*child);
}

const ThemePalette& switchThemeAtRunTime (const juce::String& themeId)
{
    // An unknown id yields the dark theme, so the returned theme can differ from the one asked
    // for; a caller that stores the setting should look at the result.
    const auto& theme = findThemeById (themeId);
    applyThemePalette (theme);

    // Any other default look-and-feel fails the cast and is left as it is.
    if (auto* lookAndFeel = dynamic_cast<PlinovaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        lookAndFeel->refreshColours();

    auto& desktop = juce::Desktop::getInstance();
    // Counts down from the last window: with three windows i is 2, 1, 0. The count is read once,
    // and the null check covers an index that no longer has a window.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        if (auto* window = desktop.getComponent (i))
        {
            applyThemeRecursively (*window);
            // The window itself and then each child's subtree, which together make up the whole
            // tree.
            window->repaint();
            for (auto* child : window->getChildren())
                repaintRecursively (*child);
        }
    }
    return theme;
}
} // namespace plinova

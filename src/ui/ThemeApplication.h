#pragma once

#include "ui/ActivePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// Component property names read by the theme and the look-and-feel.
namespace componentProperties
{
inline constexpr const char* textRole = "plTextRole";       // int, a label's text role
inline constexpr const char* formControl = "plFormControl"; // bool, a form-styled control
} // namespace componentProperties

// The palette colour of a label text role: 4 textSecondary, 5 textFaint,
// 6 textHint, 7-9 the fixed text roles, anything else textPrimary.
juce::Colour textRoleColour (int textRole);

// Sets theme colours on a component and, recursively, on all its children:
// text editors, combo boxes, sliders, toggle buttons, list boxes and labels
// that carry a text role.
void applyThemeRecursively (juce::Component& component);

// The text-editor part of applyThemeRecursively.
void applyThemeToTextEditor (juce::TextEditor& editor);

// Repaints a component, then each child recursively.
void repaintRecursively (juce::Component& component);

// Switches the theme at run time: makes `themeId` (or the dark theme when it
// is unknown) the live palette, refreshes the default look-and-feel's colour
// ids when it is a PlinovaLookAndFeel, then re-themes and repaints every
// window on the desktop, last first. Answers the theme that was applied.
// The caller refreshes its title bar and stores the setting.
const ThemePalette& switchThemeAtRunTime (const juce::String& themeId);
} // namespace plinova

/*
 * Forwards the title bar's close button to onClose; with no callback set, a click does nothing and
 * the window stays.
 */
#include "cartwall/setsettings/SetSettingsHostWindow.h"

#include "ui/ActivePalette.h"

namespace plinova
{
SetSettingsHostWindow::SetSettingsHostWindow (const juce::String& title)
    : juce::DocumentWindow (title, paletteColour (ThemeRole::dialogBackground), juce::DocumentWindow::closeButton, false)
{
}

void SetSettingsHostWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
} // namespace plinova

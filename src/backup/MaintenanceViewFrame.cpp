#include "backup/MaintenanceViewFrame.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova::maintenanceview
{
void paintRowBackground (juce::Graphics& g, int rowNumber, bool selected)
{
    if (selected)
        g.fillAll (paletteColour (ThemeRole::accent).withAlpha (0.18f));
    else if ((rowNumber % 2) == 1)
        g.fillAll (paletteColour (ThemeRole::dialogBackground).darker (0.08f));
}

void paintTickBox (juce::Graphics& g, int height, bool ticked)
{
    const auto top = (float) (height - 14) / 2.0f;
    g.setColour (paletteColour (ThemeRole::border));
    g.drawRect (juce::Rectangle<float> (12.0f, top, 12.0f, 12.0f), 1.0f);
    if (ticked)
    {
        g.setColour (paletteColour (ThemeRole::accent));
        g.fillRect (juce::Rectangle<float> (14.0f, top + 2.0f, 8.0f, 8.0f));
    }
}

void styleList (juce::ListBox& list, int rowHeight, bool multipleSelection)
{
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, paletteColour (ThemeRole::dialogBackground));
    list.setColour (juce::ListBox::outlineColourId, paletteColour (ThemeRole::border));
    list.setOutlineThickness (1);
    list.setMultipleSelectionEnabled (multipleSelection);
}

void drawCell (juce::Graphics& g, const juce::String& text, int x, int width, int height)
{
    g.drawText (text, x, 0, width, height, juce::Justification::centredLeft, true);
}

void closeEnclosingDialog (juce::Component& view)
{
    auto* window = view.findParentComponentOfClass<juce::DialogWindow>();
    if (window == nullptr)
        return;
    // A non-modal window (the rejected-media review) closes as its own close
    // button would close it.
    if (window->isCurrentlyModal())
        window->exitModalState (0);
    else
        window->userTriedToCloseWindow();
}
} // namespace plinova::maintenanceview

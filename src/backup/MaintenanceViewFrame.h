#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// What the maintenance views share: the row background, the tick box and
// closing the dialog window that hosts a view.
namespace maintenanceview
{
    void paintRowBackground (juce::Graphics& g, int rowNumber, bool selected);
    void paintTickBox (juce::Graphics& g, int height, bool ticked);
    void styleList (juce::ListBox& list, int rowHeight, bool multipleSelection);
    void drawCell (juce::Graphics& g, const juce::String& text, int x, int width, int height);
    // Ends the modal state of the nearest enclosing DialogWindow with 0; a
    // non-modal one is closed as by its close button.
    void closeEnclosingDialog (juce::Component& view);
} // namespace maintenanceview
} // namespace plinova

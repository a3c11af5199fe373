#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plinova::library_widget_detail
{
// The background of a row of the panel's folder lists: the current row in
// accent at 18 % with a 3 px bar, else a hovered row at 10 %; a selected row
// at 30 % on top; the selection's cursor row (when not current) gets the bar.
void paintFolderRowBackground (juce::Graphics& g, juce::Rectangle<int> row, juce::Colour accent, bool current,
                               bool hovered, bool selected, bool cursor);
} // namespace plinova::library_widget_detail

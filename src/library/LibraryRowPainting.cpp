/*
 * Fills a folder row's background in layers, with later fills blending over earlier ones; text and
 * icons are not drawn here.
 */
#include "library/LibraryRowPainting.h"

namespace plinova::library_widget_detail
{
void paintFolderRowBackground (juce::Graphics& g, juce::Rectangle<int> row, juce::Colour accent, bool current,
                               bool hovered, bool selected, bool cursor)
{
    const auto bar = row.withWidth (3);
    if (current)
    {
        g.setColour (accent.withAlpha (0.18f));
        g.fillRect (row);
        g.setColour (accent);
        g.fillRect (bar);
    }
    else if (hovered)
    {
        g.setColour (accent.withAlpha (0.10f));
        g.fillRect (row);
    }
    if (selected)
    {
        g.setColour (accent.withAlpha (0.30f));
        g.fillRect (row);
    }
    // A current row already has its bar from the first branch, though the selection tint may lie
    // over it.
    if (cursor && ! current)
    {
        g.setColour (accent);
        g.fillRect (bar);
    }
}
} // namespace plinova::library_widget_detail

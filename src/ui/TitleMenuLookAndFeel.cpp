/*
 * Widens popup items to a common minimum while leaving separators and item heights as the base
 * class computes them.
 */
#include "ui/TitleMenuLookAndFeel.h"

namespace plinova
{
void TitleMenuLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                      int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    PlinovaLookAndFeel::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    if (isSeparator)
        return;
    // With a minimum of 150, a text of 90.2 px needs 91 + 20 = 111 and gets 150.
    idealWidth = juce::jmax (juce::jmax (0, minimumItemWidth),
                             (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 20);
}
} // namespace plinova

#pragma once

#include "ui/PlinovaLookAndFeel.h"

namespace plinova
{
// The look of the title bar's menus: like the program's look, except that a
// popup item is ceil(text width) + 20 px wide and never narrower than
// minimumItemWidth, which the title bar sets from its own item texts.
class TitleMenuLookAndFeel final : public PlinovaLookAndFeel
{
public:
    int minimumItemWidth = 0;

    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
};
} // namespace plinova

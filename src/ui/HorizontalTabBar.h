#pragma once

#include "ui/TabBarBase.h"

#include <vector>

namespace plinova
{
// The shared tab strip of dialogs and pages: names in a row, the selected one
// bold with an accent bar under it, a 2 px border line along the bottom.
class HorizontalTabBar : public TabBarBase
{
public:
    HorizontalTabBar() = default;

    // Replaces the names; keeps the selection within the new tabs without
    // calling onTabSelected.
    void setTabs (const juce::StringArray& names);

    // Picks a tab from code, without calling onTabSelected.
    void setSelectedIndex (int index);

    // With equal widths every tab gets width / count px (the first
    // width % count tabs one more); otherwise each tab is as wide as its name
    // in the 16 px bold UI font plus 32 px.
    void setEqualWidths (bool shouldUseEqualWidths);
    bool hasEqualWidths() const noexcept { return equalWidths_; }

    const std::vector<juce::Rectangle<int>>& getTabBounds() const noexcept { return tabBounds_; }

    void layoutTabs() override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    std::vector<juce::Rectangle<int>> tabBounds_;
    bool equalWidths_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HorizontalTabBar)
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Common base of the program's tab strips.
class TabBarBase : public juce::Component
{
public:
    // Called with the new index when the user picks another tab.
    std::function<void (int)> onTabSelected;

    const juce::StringArray& getTabNames() const noexcept { return tabNames_; }
    int getSelectedIndex() const noexcept { return selectedIndex_; }

    // Rebuilds the tabs' positions; nothing in the base.
    virtual void layoutTabs() {}

protected:
    juce::StringArray tabNames_;
    int selectedIndex_ = 0;
};
} // namespace plinova

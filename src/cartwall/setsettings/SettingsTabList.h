#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The vertical tab list of the Set and Bank settings windows: rows of 34 px,
// the selected row filled with the dialog colour and marked by an accent bar,
// the hovered row lightly filled.
class SettingsTabList : public juce::Component
{
public:
    static constexpr int rowHeight = 34;

    explicit SettingsTabList (juce::StringArray names, int textInset = 16);

    std::function<void (int row)> onSelect;

    void setSelectedIndex (int index);
    int selectedIndex() const noexcept { return selected_; }
    int hoverIndex() const noexcept { return hover_; }
    const juce::StringArray& names() const noexcept { return names_; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    int rowAt (int y) const noexcept;

    juce::StringArray names_;
    int textInset_;
    int selected_ = 0;
    int hover_ = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsTabList)
};
} // namespace plinova

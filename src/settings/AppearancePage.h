#pragma once

#include "ui/ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// One built-in theme on the Appearance page: its name and a miniature of the
// program drawn in the theme's own colours.
class ThemePreviewCard final : public juce::Component
{
public:
    ThemePreviewCard (const ThemePalette& theme, bool selected);

    std::function<void()> onClick;

    const ThemePalette& theme() const noexcept { return *theme_; }
    bool isSelected() const noexcept { return selected_; }
    void setSelected (bool selected);
    bool isHovered() const noexcept { return hovered_; }

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void paintMiniature (juce::Graphics&, juce::Rectangle<float> area) const;

    const ThemePalette* theme_;
    bool selected_;
    bool hovered_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemePreviewCard)
};

// The "Appearance" tab of the application settings: one card per built-in
// theme; a click switches the whole program to it.
class AppearancePage final : public juce::Component
{
public:
    AppearancePage (const juce::String& activeThemeId, std::function<void (const juce::String&)> onThemeSelected);

    const std::vector<std::unique_ptr<ThemePreviewCard>>& cards() const noexcept { return cards_; }

    // Columns of the card grid for a content width.
    static int columnsFor (int contentWidth, int cardCount);

    void resized() override;

private:
    void cardClicked (const juce::String& themeId);

    juce::Label title_;
    juce::Label description_;
    std::vector<std::unique_ptr<ThemePreviewCard>> cards_;
    std::function<void (const juce::String&)> onThemeSelected_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppearancePage)
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

namespace plinova
{
// A selectable card: a bold title, a description of up to three lines, an
// optional letter badge and an optional SVG icon recoloured to the theme.
class CuePadOptionCard : public juce::Component
{
public:
    CuePadOptionCard();

    std::function<void()> onClick;

    void setTexts (const juce::String& newTitle, const juce::String& newSubtitle, const juce::String& newBadge);
    void setIconSvg (std::string svg, int size);
    void setSelected (bool shouldBeSelected);
    // The content insets (12 and 10 px by default).
    void setInsets (int horizontal, int vertical) { insetX = horizontal; insetY = vertical; repaint(); }
    bool isSelected() const noexcept { return selected; }
    const juce::String& getTitle() const noexcept { return title; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void enablementChanged() override { repaint(); }

private:
    juce::String title;
    juce::String subtitle;
    juce::String badge;
    std::string iconSvg;
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour iconColour { 0 };
    int iconSize = 16;
    int insetX = 12;
    int insetY = 10;
    bool selected = false;
    bool hovered = false;

    void refreshIcon();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CuePadOptionCard)
};
} // namespace plinova

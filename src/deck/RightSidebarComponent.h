/*
 * A thin shell around the deck panel that keeps two independent flags, collapsed and swapped, and
 * offers hooks for its owner.
 */
#pragma once

#include "deck/SidebarDeckComponent.h"

namespace plinova
{
// The right sidebar holding the deck panel. Callbacks and resolvers are set
// by MainComponent.
class RightSidebarComponent final : public juce::Component
{
public:
    // The class does not apply these widths itself; whoever lays out the sidebar has to set its
    // size.
    static constexpr int expandedWidth = 300;
    static constexpr int collapsedWidth = 36;

    RightSidebarComponent();

    SidebarDeckComponent& deckPanel() noexcept { return deckPanel_; }

    // Setting the current value again does nothing, and the same holds for setSwapped.
    void setCollapsed (bool collapsed);
    bool isCollapsed() const noexcept { return collapsed_; }
    void setSwapped (bool swapped);
    bool isSwapped() const noexcept { return swapped_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<juce::String (const juce::File&)> assetIdForFile;
    std::function<juce::String (int bankPosition, int slot)> fileOfPad;
    std::function<void (bool collapsed)> onCollapsedChanged;
    std::function<void()> onSwapSidebars;
    std::function<void (const juce::StringArray& paths)> onFilesDropped;

private:
    // Held by value, so the reference from deckPanel() is valid only while the sidebar lives.
    SidebarDeckComponent deckPanel_;
    bool collapsed_ = false;
    bool swapped_ = false;
};
} // namespace plinova

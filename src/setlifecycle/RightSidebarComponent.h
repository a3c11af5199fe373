#pragma once

#include "deck/SidebarDeckComponent.h"
#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The right sidebar: the "DJ Deck" header with the collapse and swap buttons
// over the deck panel. Files dropped from the desktop are reported to the
// owner; collapse and swap too. Callbacks and resolvers are set by MainComponent.
class RightSidebarComponent final : public juce::Component,
                                    public juce::FileDragAndDropTarget
{
public:
    static constexpr int expandedWidth = 260;
    static constexpr int collapsedWidth = 28;
    static constexpr int headerHeight = 30;
    static constexpr int buttonWidth = 28;

    RightSidebarComponent();

    SidebarDeckComponent& deckPanel() noexcept { return deckPanel_; }
    IconButton& collapseButton() noexcept { return collapseButton_; }
    IconButton& swapButton() noexcept { return swapButton_; }

    void setCollapsed (bool collapsed);
    bool isCollapsed() const noexcept { return collapsed_; }
    // True when the panel sits at the window's right edge.
    void setSwapped (bool dockedRight);
    bool isDockedRight() const noexcept { return dockedRight_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    std::function<juce::String (const juce::File&)> assetIdForFile;
    std::function<juce::String (int bankPosition, int slot)> fileOfPad;
    std::function<void (const juce::StringArray& paths)> onFilesDropped;
    std::function<void (bool collapsed)> onCollapsedChanged;
    std::function<void()> onSwapRequested;

private:
    void updateCollapseIcon();

    SidebarDeckComponent deckPanel_;
    IconButton collapseButton_ { 26, "Collapse or expand" };
    IconButton swapButton_ { 27, "Swap sidebars" };
    bool collapsed_ = false;
    bool dockedRight_ = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightSidebarComponent)
};
} // namespace plinova

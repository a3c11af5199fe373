#pragma once

#include "cartwall/CartButtonComponent.h"
#include "model/Bank.h"
#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace plinova
{
class SetModel;

// One bank panel of the cart wall: a header with the Bank's name (a pill that
// opens the bank menu) and a configure button, over a scrolling grid of cue
// pads. Turns pad gestures, header clicks and drops of files, library media,
// deck rows and other pads into callbacks carrying Bank and slot indices.
class BankPanelComponent final : public juce::Component,
                                 public juce::FileDragAndDropTarget,
                                 public juce::DragAndDropTarget
{
public:
    static constexpr int minCellWidth = 54;
    static constexpr int minCellHeight = 42;
    static constexpr int headerHeight = 30;
    // Grids read from a file are clamped to this many rows and columns.
    static constexpr int maxGridRows = Bank::maxGridRows;
    static constexpr int maxGridCols = Bank::maxGridCols;
    static constexpr int addNewBankItemId = 1000000;

    std::function<void (int bankIndex, int slot)> onPadPressed;
    std::function<void (int bankIndex, int slot)> onPadReleased;
    std::function<void (int bankIndex, int slot)> onAssignPad;
    std::function<void (int bankIndex, int slot)> onEditPad;
    std::function<void (int bankIndex, int slot)> onStopPad;
    std::function<void (int bankIndex, int slot)> onRemovePad;
    std::function<void (int panelIndex, int bankIndex)> onBankChosen;
    std::function<void (int panelIndex)> onPanelActivated;
    std::function<void (int panelIndex)> onConfigurePanel;
    std::function<std::set<int>()> banksShownElsewhere;
    std::function<void()> onAddNewBank;
    std::function<void (int bankIndex, int slot, juce::StringArray files, int skippedCount)> onFilesDroppedOnPad;
    std::function<void (int fromBank, int fromSlot, int toBank, int toSlot)> onPadMoved;
    std::function<void (int bankIndex, int slot, juce::String assetId)> onAssetDroppedOnPad;
    std::function<void (int bankIndex, int slot, juce::StringArray assetIds)> onAssetsDroppedOnPad;

    // The menu entry of one Bank in the bank menu.
    class BankMenuItem final : public juce::PopupMenu::CustomComponent
    {
    public:
        BankMenuItem (juce::String name, juce::Colour colour, bool isCurrent);
        void paint (juce::Graphics&) override;
        void getIdealSize (int& idealWidth, int& idealHeight) override;

        juce::String name;
        juce::Colour colour;
        bool isCurrent = false;
    };

    BankPanelComponent (SetModel& model, int panelIndex, int bankIndex, int rows, int cols);
    ~BankPanelComponent() override;

    int panelIndex() const noexcept { return panelIndex_; }
    int bankIndex() const noexcept { return bankIndex_; }
    bool isActive() const noexcept { return active_; }
    int rows() const noexcept { return rows_; }
    int cols() const noexcept { return cols_; }
    const std::vector<std::unique_ptr<CartButtonComponent>>& pads() const noexcept { return pads_; }
    juce::Viewport& viewport() noexcept { return viewport_; }
    juce::Component& gridContent() noexcept { return gridContent_; }
    juce::Rectangle<int> titleArea() const noexcept { return titleArea_; }
    bool isBankMenuOpen() const noexcept { return bankMenuOpen_; }

    void setBankIndex (int index);
    void rebuildPads (int rows, int cols);
    void setActive (bool active);
    void setRightClickStopEnabled (bool enabled);
    bool isRightClickStopEnabled() const noexcept { return rightClickStopEnabled_; }
    void wirePad (CartButtonComponent& pad);
    void showBankPopup();

    // The pad under a point of this panel, or -1.
    int padIndexAt (juce::Point<int> point);
    // The slots a drop of `count` items starting at startSlot fills.
    std::vector<int> dropTargetSlots (int startSlot, int count) const;
    // The paths with an audio extension the cart wall accepts, in order.
    static juce::StringArray filterAudioFiles (const juce::StringArray& files);
    static bool isAcceptedAudioFile (const juce::String& path);

    // juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::DragAndDropTarget
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    void layoutHeader (int x, int y, int w, int h);
    void highlightSlots (const std::vector<int>& slots);
    void clearHighlights() { highlightSlots ({}); }
    void fileDragOver (const juce::StringArray& files, int x, int y);
    void itemDragOver (const SourceDetails&);

    SetModel& model_;
    int panelIndex_ = 0;
    int bankIndex_ = 0;
    bool active_ = false;
    IconButton configureButton_ { 14, "Configure this panel" };
    juce::Component gridContent_;
    juce::Viewport viewport_;
    std::vector<std::unique_ptr<CartButtonComponent>> pads_;
    juce::Rectangle<int> titleArea_;
    juce::Rectangle<int> headerArea_;
    bool titleHovered_ = false;
    bool bankMenuOpen_ = false;
    bool rightClickStopEnabled_ = true;
    int rows_ = 4;
    int cols_ = 6;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BankPanelComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankPanelComponent)
};

// Up to `count` slots from startSlot upwards whose `taken` answer is false,
// never past lastSlot.
std::vector<int> collectFreeCueSlots (int startSlot, int count, int lastSlot, const std::function<bool (int)>& taken);

// The position colour of a Bank (the 20-colour wheel by position).
juce::Colour bankPositionColour (int bankIndex);
} // namespace plinova

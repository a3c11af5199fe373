#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>

namespace plinova
{
class SetModel;

// One bank panel of the cart wall: a header and the pad grid of the Bank it
// shows. For now it paints the header and empty or filled pad faces; the cue
// pad buttons, drops and menus come with the cart wall's own work.
class BankPanelComponent final : public juce::Component
{
public:
    BankPanelComponent (SetModel& model, int panelIndex, int bankIndex, int rows, int columns);

    int panelIndex() const noexcept { return panelIndex_; }
    int bankIndex() const noexcept { return bankIndex_; }
    void setBankIndex (int bankIndex);
    void setRightClickStopEnabled (bool enabled) { rightClickStopEnabled_ = enabled; }
    bool isRightClickStopEnabled() const noexcept { return rightClickStopEnabled_; }
    void setActive (bool active);

    void paint (juce::Graphics&) override;

    std::function<void (int panelIndex)> onPanelActivated;
    std::function<void (int bankIndex, int slot)> onPadPressed;
    std::function<void (int bankIndex, int slot)> onPadReleased;
    std::function<void (int bankIndex, int slot)> onAssignPad;
    std::function<void (int bankIndex, int slot)> onEditPad;
    std::function<void (int bankIndex, int slot)> onStopPad;
    std::function<void (int bankIndex, int slot)> onRemovePad;
    std::function<void (int panelIndex, int bankIndex)> onBankChosen;
    std::function<std::set<int> (int panelIndex)> banksShownElsewhere;
    std::function<void (int panelIndex)> onAddNewBank;
    std::function<void (int panelIndex)> onConfigurePanel;
    std::function<void (int bankIndex, int slot, const juce::StringArray& paths, int notAccepted)> onFilesDroppedOnPad;
    std::function<void (int bankIndex, int slot, const juce::String& assetId)> onAssetDroppedOnPad;
    std::function<void (int bankIndex, int slot, const juce::StringArray& assetIds)> onAssetsDroppedOnPad;
    std::function<void (int fromBank, int fromSlot, int toBank, int toSlot)> onPadMoved;

private:
    SetModel& model_;
    int panelIndex_ = 0;
    int bankIndex_ = 0;
    int rows_ = 4;
    int columns_ = 6;
    bool rightClickStopEnabled_ = true;
    bool active_ = false;
};
} // namespace plinova

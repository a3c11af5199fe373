#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
class SetModel;

// The strip of Bank tabs over the cart wall. For now it paints one tab per
// Bank; clicking, renaming and the menus come with the tabs' own work.
class BankTabsComponent final : public juce::Component
{
public:
    static constexpr int height = 34;

    explicit BankTabsComponent (SetModel& model) : model_ (model) { setName ("BankTabs"); }

    void setActiveBank (int index);
    int activeBank() const noexcept { return activeBank_; }

    void paint (juce::Graphics&) override;

    std::function<void (int bankIndex)> onSelectBank;
    std::function<void()> onAddBank;
    std::function<void (int bankIndex, const juce::String& newName)> onRenameBank;
    std::function<void (int bankIndex)> onDeleteBank;
    std::function<void (int bankIndex)> onBankSettings;
    std::function<void (int bankIndex)> onImportIntoBank;
    std::function<void (int bankIndex)> onExportBank;
    std::function<void (int bankIndex)> onExportBankCollection;

private:
    SetModel& model_;
    int activeBank_ = 0;
};
} // namespace plinova

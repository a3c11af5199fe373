#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
class SetModel;

// The strip of Bank tabs above the cart wall: one tab per Bank in position
// colours, one row up to 10 Banks and two above, and a "+" tab while the Set
// has room for another Bank. A click selects, a double click renames in place,
// a right click opens the Bank's menu and Ctrl+Alt+click asks to delete. It
// never changes the model itself: every request is a callback.
class BankTabsComponent final : public juce::Component
{
public:
    static constexpr int height = 34;  // one row
    static constexpr int rowHeight = 34;
    static constexpr int maxNameLength = 20;

    std::function<void (int bankIndex)> onSelectBank;
    std::function<void()> onAddBank;
    std::function<void (int bankIndex, juce::String name)> onRenameBank;
    std::function<void (int bankIndex)> onDeleteBank;
    std::function<void (int bankIndex)> onBankSettings;
    std::function<void (int bankIndex)> onExportBank;
    std::function<void (int bankIndex)> onImportIntoBank;
    std::function<void (int bankIndex)> onExportBankCollection;

    explicit BankTabsComponent (SetModel& model);
    ~BankTabsComponent() override;

    void setSelectedIndex (int index);
    int selectedIndex() const noexcept { return selectedIndex_; }
    // The height the strip needs for the open Set: 34 px up to 10 Banks, 68 above.
    int preferredHeight() const;

    void startInlineRename (int bankIndex);
    void commitRename (int bankIndex);
    void cancelRename();
    void showContextMenu (int bankIndex, juce::Point<int> screenPosition);
    void confirmDelete (int bankIndex);
    // The delete question's message for a Bank.
    juce::String deleteMessage (int bankIndex) const;

    const std::vector<juce::Rectangle<int>>& tabAreas() const noexcept { return tabAreas_; }
    const std::vector<juce::String>& tabLabels() const noexcept { return tabLabels_; }
    const std::vector<juce::String>& tabNoteLabels() const noexcept { return tabNoteLabels_; }
    juce::Rectangle<int> addTabArea() const noexcept { return addTabArea_; }
    bool canAdd() const noexcept { return canAdd_; }
    int renamingIndex() const noexcept { return renamingIndex_; }
    juce::TextEditor* renameEditor() const noexcept { return renameEditor_.get(); }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int tabAt (juce::Point<int> point) const;
    void discardRenameEditor();

    SetModel* model_ = nullptr;
    int selectedIndex_ = 0;
    int renamingIndex_ = -1;
    int hoveredIndex_ = -1;
    bool addHovered_ = false;
    bool canAdd_ = true;
    std::unique_ptr<juce::TextEditor> renameEditor_;
    std::vector<juce::Rectangle<int>> tabAreas_;
    std::vector<juce::String> tabLabels_;
    std::vector<juce::String> tabNoteLabels_;
    juce::Rectangle<int> addTabArea_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BankTabsComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankTabsComponent)
};
} // namespace plinova

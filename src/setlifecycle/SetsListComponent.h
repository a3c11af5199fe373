#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace plinova
{
// The list of Sets under the SETS tab of the left sidebar: one 44 px row per
// known Set file, the open Set highlighted. It holds no services: rows come
// from the row provider on every refresh and every action leaves through a
// callback that MainComponent wires. Message thread only.
class SetsListComponent final : public juce::Component
{
public:
    struct Row
    {
        juce::File file;
        juce::String displayName;
        juce::String stableSetId; // may be empty
        bool isMissing = false;
        bool pinned = false;
    };

    static constexpr int rowHeight = 44;
    static constexpr int topInset = 6;
    static constexpr int gearWidth = 36;
    static constexpr int pinLeft = 10;
    static constexpr int pinRight = 33;
    static constexpr int dragThreshold = 5;

    SetsListComponent();
    ~SetsListComponent() override;

    void refresh();
    void setRowProvider (std::function<std::vector<Row>()> provider);
    void setCurrentSetFile (const juce::File& file);
    const juce::File& getCurrentSetFile() const noexcept { return currentSetFile; }
    bool isCurrentSetFile (const Row& row) const;
    // The stable ids of the Sets whose cues are playing now; their rows carry
    // a "playing" mark. Repaints only when the set changed.
    void setPlayingSetIds (std::set<juce::String> ids);
    const std::set<juce::String>& getPlayingSetIds() const noexcept { return playingSetIds; }

    int rowIndexAt (juce::Point<int> point) const;
    void showSetContextMenu (int rowIndex, juce::Point<int> screenPosition);
    void startInlineRename (int rowIndex);
    void commitInlineRename (int rowIndex);
    void cancelInlineRename();

    const std::vector<Row>& getRows() const noexcept { return rows; }
    int getEditRow() const noexcept { return editRow; }
    juce::TextEditor* getInlineEditor() const noexcept { return editor.get(); }
    bool isDragging() const noexcept { return dragging; }
    int getDropSlot() const noexcept { return dropSlot; }
    // The popup menu for a row, as showSetContextMenu opens it.
    juce::PopupMenu buildContextMenu (int rowIndex) const;
    // What a chosen menu id does for the file the menu was opened on.
    void handleMenuResult (int menuId, const juce::File& file);

    // The new order of stable ids after moving row `from` to `target`.
    static juce::StringArray orderAfterMove (const std::vector<Row>& rows, int from, int target);

    std::function<void()> onRowsChanged;
    std::function<void (const juce::File&)> onOpenSet;
    std::function<void (const juce::File&)> onSetSettings;
    std::function<void (const juce::File&)> onDuplicateSet;
    std::function<void (const juce::File&)> onImportIntoSet;
    std::function<void (const juce::File&)> onExportSet;
    std::function<void()> onNewSet;
    std::function<void (const juce::File&, const juce::String& newName)> onRenameSet;
    std::function<void (const juce::String& stableSetId, bool pinned)> onPinChanged;
    std::function<void (const juce::StringArray& stableSetIdsInOrder)> onOrderChanged;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void paintRow (juce::Graphics&, const Row&, juce::Rectangle<int> area, bool current, bool hovered,
                   bool gearHovered, bool editing, bool pressed) const;
    bool isValidRow (int index) const noexcept { return index >= 0 && index < (int) rows.size(); }
    bool inGearArea (int x) const noexcept { return x >= getWidth() - gearWidth; }
    static bool inPinArea (const Row& row, int x) noexcept { return row.stableSetId.isNotEmpty() && x >= pinLeft && x <= pinRight; }
    void stopDragRepeats();

    std::function<std::vector<Row>()> rowProvider;
    std::vector<Row> rows;
    juce::File currentSetFile;
    std::set<juce::String> playingSetIds;
    int hoverRow = -1;
    bool hoverOnSettingsButton = false;
    int pressedRow = -1;
    int dragRow = -1;
    int dropSlot = -1;
    bool dragging = false;
    int dragY = 0;
    int grabOffset = 0;
    bool wasCurrentAtPress = false;
    int editRow = -1;
    std::unique_ptr<juce::TextEditor> editor;
    juce::Viewport* cachedViewport = nullptr;
    bool viewportLooked = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SetsListComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetsListComponent)
};
} // namespace plinova

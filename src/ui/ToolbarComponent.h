#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The toolbar (60 px) under the title bar. For now it paints its background;
// its buttons, knobs and now-playing display come with the toolbar's own
// work. Callbacks are set by MainComponent.
class ToolbarComponent final : public juce::Component
{
public:
    static constexpr int height = 60;

    ToolbarComponent() { setName ("Toolbar"); }

    void setRightClickStopEnabled (bool enabled) { rightClickStopEnabled_ = enabled; }
    bool isRightClickStopEnabled() const noexcept { return rightClickStopEnabled_; }
    void setPanelCountSelection (int count) { panelCountSelection_ = count; }
    int getPanelCountSelection() const noexcept { return panelCountSelection_; }

    void paint (juce::Graphics&) override;

    std::function<void()> onStopAll;
    std::function<void()> onPanic;
    std::function<void()> onNewSet;
    std::function<void()> onOpenSet;
    std::function<void()> onSave;
    std::function<void()> onSaveAs;
    std::function<void()> onImportSet;
    std::function<void()> onExportSet;
    std::function<void()> onImportBank;
    std::function<void()> onExportBank;
    std::function<void()> onExportBankCollection;
    std::function<void()> onImportStingerBank;
    std::function<void()> onViewSetHistory;
    std::function<void()> onRecentlyDeletedSets;
    std::function<void()> onStorageCleanup;
    std::function<void()> onRepairMissingMedia;
    std::function<void()> onOpenSettings;
    std::function<void()> onExit;
    std::function<void()> onNowPlayingClicked;
    std::function<void (float)> onMasterVolumeChanged;
    std::function<void (float)> onPhoneVolumeChanged;
    std::function<void (int)> onPanelCountChanged;
    std::function<void (bool)> onRightClickStopToggled;

private:
    bool rightClickStopEnabled_ = true;
    int panelCountSelection_ = 4;
};
} // namespace plinova

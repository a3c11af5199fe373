#pragma once

#include "ui/IconButton.h"
#include "ui/NowPlayingComponent.h"
#include "ui/VuMeterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// The toolbar (60 px) under the title bar: the file menu, the one/two/four
// panel layout toggles, panic and stop, the now-playing display, the level
// meter (from 1180 px wide) and the MASTER and PHONE knobs. Every action
// leaves through a callback that MainComponent sets.
class ToolbarComponent final : public juce::Component
{
public:
    static constexpr int height = 60;
    static constexpr int meterMinimumToolbarWidth = 1180;

    ToolbarComponent();

    void setRightClickStopEnabled (bool enabled);
    bool isRightClickStopEnabled() const noexcept { return nowPlaying.rightClickEnabled; }

    // Display only: highlights 1, 2 or 4 (any other value: 4); fires nothing.
    void setPanelCountSelection (int n);
    int getPanelCountSelection() const noexcept { return panelCount; }
    // The operator's choice: normalised as above; fires onPanelCountChanged
    // unless the layout is already the selected one.
    void selectPanelCount (int n);

    void setNowPlaying (const juce::String& title, double elapsed, double remaining, double length);
    void clearNowPlaying();

    void showFileMenu();
    juce::PopupMenu buildFileMenu();
    void handleFileMenuResult (int id);

    void paint (juce::Graphics&) override;
    void resized() override;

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

    IconButton stopButton { 5, "Stop cue pads (Space)" };
    IconButton panicButton { 6, "Panic - kill all (Esc)" };
    IconButton fileMenuButton { 55, "File menu" };
    IconButton singlePanelButton { 11, "Single panel" };
    IconButton twoPanelsButton { 12, "Two panels" };
    IconButton fourPanelsButton { 13, "Four panels" };
    juce::Slider masterKnob;
    juce::Slider phoneKnob;
    VuMeterComponent meter;
    NowPlayingComponent nowPlaying;
    juce::Rectangle<int> masterCaptionArea;
    juce::Rectangle<int> phoneCaptionArea;
    std::vector<int> dividerXs;
    int panelCount = 4;

private:
    void configureKnob (juce::Slider& knob, const juce::String& tooltip, bool isMaster);
    void knobValueChanged (juce::Slider& knob, bool isMaster);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolbarComponent)
};
} // namespace plinova

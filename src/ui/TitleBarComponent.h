#pragma once

#include "ui/WindowControlKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The custom-drawn title bar (30 px) at the top of the main window. For now it
// paints its background and title; its logo, menu and window buttons come
// with the title bar's own work. Callbacks are set by MainComponent.
class TitleBarComponent final : public juce::Component
{
public:
    static constexpr int height = 30;

    TitleBarComponent();

    void setTitleText (const juce::String& text);
    const juce::String& getTitleText() const noexcept { return titleText_; }

    // The hit test the window asks for points inside the title bar.
    WindowControlKind findControlAtPoint (juce::Point<float> point) const;

    void paint (juce::Graphics&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    std::function<void()> onSettingsClicked;
    std::function<void()> onMinimiseClicked;
    std::function<void()> onMaximiseClicked;
    std::function<void()> onCloseClicked;
    std::function<void()> onNewSet;
    std::function<void()> onOpenSet;
    std::function<void()> onSave;
    std::function<void()> onSaveAs;
    std::function<void()> onImportPackage;
    std::function<void()> onExportSetPackage;
    std::function<void()> onExportBankPackage;
    std::function<void()> onExportBankCollection;
    std::function<void()> onViewSetHistory;
    std::function<void()> onRecentlyDeletedSets;
    std::function<void()> onStorageCleanup;
    std::function<void()> onRepairMissingMedia;

private:
    juce::String titleText_ { "Plinova" };
};
} // namespace plinova

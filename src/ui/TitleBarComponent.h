#pragma once

#include "ui/IconButton.h"
#include "ui/TitleMenuLookAndFeel.h"
#include "ui/WindowControlKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plinova
{
// The custom-drawn title bar (30 px) at the top of the main window: the
// program's icon, the title, the settings button and the minimise, maximise
// and close buttons. It tells the window which points are caption (the
// window drags and maximises itself from there). Its menu model offers no
// top-level menus; the menus it can build are reached from the toolbar too.
// Callbacks are set by MainComponent.
class TitleBarComponent final : public juce::Component, public juce::MenuBarModel
{
public:
    static constexpr int height = 30;
    static constexpr int buttonWidth = 38;
    static constexpr int iconColumnWidth = 34;

    TitleBarComponent();
    ~TitleBarComponent() override;

    void setTitleText (const juce::String& text);
    juce::String getTitleText() const { return titleLabel_.getText(); }

    // The label's text colour and the four buttons' icon colour become
    // titleBarText; called at construction and at every theme change.
    void refreshColours();

    // Caption inside the bar except over a visible window button; client elsewhere.
    WindowControlKind findControlAtPoint (juce::Point<float> point) const;

    // Shows the maximise button as "Maximise" (icon 22) or "Restore Down" (icon 23).
    void setMaximisedState (bool maximised);
    bool isMaximised = false;

    // The widest title-menu item text in the popup font, rounded up, plus 20.
    int computeMenuItemWidth();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override { return {}; }
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    IconButton& settingsButton() noexcept { return settingsButton_; }
    IconButton& minimiseButton() noexcept { return minimiseButton_; }
    IconButton& maximiseButton() noexcept { return maximiseButton_; }
    IconButton& closeButton() noexcept { return closeButton_; }
    TitleMenuLookAndFeel& menuLookAndFeel() noexcept { return menuLookAndFeel_; }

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
    TitleMenuLookAndFeel menuLookAndFeel_;
    juce::MenuBarComponent menuBar_;
    juce::Label titleLabel_;
    IconButton settingsButton_ { 14, "Application Settings" };
    IconButton minimiseButton_ { 21, "Minimise" };
    IconButton maximiseButton_ { 22, "Maximise" };
    IconButton closeButton_ { 20, "Close" };
    std::unique_ptr<juce::Drawable> icon_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleBarComponent)
};
} // namespace plinova

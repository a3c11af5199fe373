#pragma once

#include "settings/AudioSettingsAccess.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// The content of the "Application Settings" window: a tab list on the left,
// one page at a time on the right and a footer whose "Restore Defaults" is
// staged until "Save" keeps or "Cancel" (or closing) reverts it. Every other
// change a page makes applies at once through the page's own callbacks.
class SettingsView final : public juce::Component
{
public:
    // One tab: its label, its page, and what to load the first time it shows
    // (the page's data that is not read when the window opens).
    struct Tab
    {
        juce::String label;
        std::unique_ptr<juce::Component> page;
        std::function<void()> loadOnFirstView;
    };

    class TabList final : public juce::Component
    {
    public:
        static constexpr int rowHeight = 34;

        std::function<void (int)> onSelect;
        juce::StringArray items;
        int selectedIndex = -1;
        int hoverIndex = -1;

        int rowAt (int y) const noexcept;

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
    };

    static constexpr int footerHeight = 52;
    static constexpr int tabColumnWidth = 170;

    // The audio diagnostics record is kept with the window; no page shows it.
    SettingsView (std::vector<Tab> tabs, SettingsRestoreAccess restoreAccess, AudioDiagnosticsAccess audioDiagnostics = {});
    ~SettingsView() override;

    void selectTab (int index);
    int currentTab() const noexcept { return currentTab_; }
    int indexOf (const juce::String& label) const { return tabNames_.indexOf (label); }
    const juce::StringArray& tabNames() const noexcept { return tabNames_; }
    juce::Component* page (int index) const noexcept;
    juce::Rectangle<int> pageBounds() const noexcept { return pageBounds_; }
    TabList& tabList() noexcept { return tabList_; }
    FooterButton& restoreButton() noexcept { return restoreButton_; }
    FooterButton& saveButton() noexcept { return saveButton_; }
    FooterButton& cancelButton() noexcept { return cancelButton_; }
    const juce::Label& hintLabel() const noexcept { return hintLabel_; }
    const AudioDiagnosticsAccess& audioDiagnostics() const noexcept { return audioDiagnostics_; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void restoreDefaults();
    void close (bool keep);

    juce::StringArray tabNames_;
    std::vector<Tab> pages_;
    std::vector<bool> loaded_;
    int currentTab_ = -1;
    juce::Rectangle<int> pageBounds_;
    TabList tabList_;
    FooterButton restoreButton_ { "Restore Defaults", FooterButton::secondary };
    juce::Label hintLabel_;
    FooterButton saveButton_ { "Save", FooterButton::primary };
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };
    SettingsRestoreAccess restoreAccess_;
    AudioDiagnosticsAccess audioDiagnostics_;
    bool restorePending_ = false;
    bool finished_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsView)
};
} // namespace plinova

#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plinova
{
// The maintenance tools the "Tools" tab launches; any may be empty.
struct MaintenanceAccess
{
    std::function<void()> showSetHistory;
    std::function<void()> showRecentlyDeletedSets;
    std::function<void()> showStorageCleanup;
    std::function<void()> showMissingMediaRepair;
    std::function<void()> exportDiagnostics;
    std::function<void()> openDiagnosticsFolder;
};

// The "Tools" tab of the application settings: six buttons, one per tool.
// A tool that is not offered leaves its button disabled.
class MaintenancePage final : public juce::Component
{
public:
    explicit MaintenancePage (MaintenanceAccess access);

    // The buttons in the order of the access record.
    FooterButton& button (int index) { return buttons_[(size_t) juce::jlimit (0, 5, index)]; }

    void resized() override;

private:
    void configureButton (FooterButton& button, const juce::String& text, const std::function<void()>& callback);

    MaintenanceAccess access_;
    juce::Label title_, sectionTitle_, description_;
    std::array<FooterButton, 6> buttons_ { FooterButton ({}, FooterButton::secondary), FooterButton ({}, FooterButton::secondary),
                                           FooterButton ({}, FooterButton::secondary), FooterButton ({}, FooterButton::secondary),
                                           FooterButton ({}, FooterButton::primary), FooterButton ({}, FooterButton::secondary) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MaintenancePage)
};
} // namespace plinova

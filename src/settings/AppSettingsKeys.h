#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace plinova
{
class AppSettingsStore;

// The application settings that MainComponent::loadAppSettings applies, read
// with their defaults and clamps. A store without a settings file gives none
// (nothing is applied then).
struct AppSettingsValues
{
    juce::String mediaUploadsPath;     // "mediaUploadsPath", empty = default folder
    bool mediaDeleteOnRemove = false;  // "mediaDeleteOnRemove"
    juce::String defaultSetsFolder;    // "sets.defaultFolder", empty = default folder
    bool allowMultipleInstances = false; // "allowMultipleInstances"
    int outputChannelMode = 0;         // "audio.outputChannelMode", 0..1
    int processingPreset = 1;          // "audio.processingPreset", 0..5, else 1
    std::optional<int> cartwallLayout; // "cartwall.layout" when it is 1, 2 or 4
    bool rightSidebarCollapsed = false; // "sidebar.right.collapsed"
    bool deckStreamEnabled = true;     // "sidebar.deck.stream.enabled"
    juce::String activeProfileId { "default" }; // "activeProfileId"
    // The legacy coordination keys, applied only when the profile has no file.
    std::optional<int> legacyCoordinationAction; // "coordinationAction"
    std::optional<juce::String> legacyCoordinationGroup; // "coordinationGroup"
    std::optional<int> legacyProtectionLevel;    // "protectionLevel"
};

std::optional<AppSettingsValues> readAppSettingsValues (const AppSettingsStore& settings);

// "performance.cacheBudgetPercent": 0 or less is 0 (automatic), 1..9 read as
// 10, 96 and more as 95. "performance.cacheBudgetMaxMB": 512 when absent, 0
// or less is 0 (no cap).
int readCacheBudgetPercent (const AppSettingsStore& settings);
int readCacheBudgetMaxMb (const AppSettingsStore& settings);

int clampOutputChannelMode (int mode) noexcept;      // 0 NormalStereo, 1 DualMono
int sanitiseProcessingPreset (int preset) noexcept;  // outside 0..5 gives 1 (Clean)
// "hotkey.mode": "positional" or the older "qwerty" turn positional keys on.
bool isPositionalHotkeyModeText (const juce::String& text) noexcept;
// "independent" 0 .. "duck_others" 4; -1 for any other text.
int coordinationActionFromText (const juce::String& text) noexcept;
// "normal" 0, "protected" 1, "emergency" 2; -1 for any other text.
int protectionLevelFromText (const juce::String& text) noexcept;

// A decimal setting's text: 6 decimal places (0.75 -> "0.750000").
juce::String formatDecimalSetting (double value);
// The status bar's output-mode caption: "Dual Mono: Master L / Phones R" in
// mode 1, empty in mode 0.
juce::String outputModeCaption (int mode);

// A Set-scoped session key ("session.active_bank", "session.panel_<i>_bank"):
// none for an absent or empty value, else its integer value (0 for text that
// is no number) clamped to the Bank count - 1 (0 below two Banks).
std::optional<int> sessionBankIndex (const juce::String& storedText, int bankCount);

// The folders below the app-data folder; none of them creates anything.
juce::File defaultSetsFolder();     // sets
juce::File defaultCacheFolderPath(); // cache
juce::File defaultUploadsFolder();  // uploads/media

// The status texts of the path setters.
juce::String mediaCachePathStatus (const juce::String& path, const juce::File& effectiveFolder);
juce::String uploadsPathStatus (const juce::String& path);
juce::String defaultSetsFolderStatus (const juce::String& path);
} // namespace plinova

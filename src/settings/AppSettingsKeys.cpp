/*
 * Turns stored settings into checked values and builds the related folder paths and status texts.
 * readAppSettingsValues fetches the raw entries and passes them through the clamp and parse
 * helpers further down. The text parsers answer -1 for unknown words, which the reader turns into
 * an empty optional. No function here keeps state between calls.
 */
#include "settings/AppSettingsKeys.h"

#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"

#include <algorithm>

namespace plinova
{
std::optional<AppSettingsValues> readAppSettingsValues (const AppSettingsStore& settings)
{
    // Separates "no settings file" from "file without these keys": the second case still returns a
    // full set of defaults.
    if (settings.getSettingsFile() == nullptr)
        return std::nullopt;
    AppSettingsValues v;
    v.mediaUploadsPath = settings.getString ("mediaUploadsPath", {});
    v.mediaDeleteOnRemove = settings.getBool ("mediaDeleteOnRemove", false);
    v.defaultSetsFolder = settings.getString ("sets.defaultFolder", {});
    v.allowMultipleInstances = settings.getBool ("allowMultipleInstances", false);
    v.outputChannelMode = clampOutputChannelMode (settings.getInt ("audio.outputChannelMode", 0));
    // Unlike the output mode, a bad preset isn't moved to the nearest valid value: mode 7 becomes
    // 1, its upper limit, but preset 9 becomes 1, not 5.
    v.processingPreset = sanitiseProcessingPreset (settings.getInt ("audio.processingPreset", 1));
    // The fallback 0 isn't an accepted layout, so an absent key and a stored 3 both leave the
    // optional empty.
    if (const int layout = settings.getInt ("cartwall.layout", 0); layout == 1 || layout == 2 || layout == 4)
        v.cartwallLayout = layout;
    v.rightSidebarCollapsed = settings.getBool ("sidebar.right.collapsed", false);
    v.deckStreamEnabled = settings.isDeckStreamEnabled();
    v.activeProfileId = settings.getString ("activeProfileId", "default");
    // An absent key reads as "independent" and so yields 0; only unknown text leaves the optional
    // empty. The protection level works the same way.
    if (const int action = coordinationActionFromText (settings.getString ("coordinationAction", "independent")); action >= 0)
        v.legacyCoordinationAction = action;
    // The key is looked up in the file itself because getString can't tell an absent group from
    // one stored as empty text.
    if (auto* file = settings.getSettingsFile(); file != nullptr && file->containsKey ("coordinationGroup"))
        v.legacyCoordinationGroup = settings.getString ("coordinationGroup", {});
    if (const int level = protectionLevelFromText (settings.getString ("protectionLevel", "normal")); level >= 0)
        v.legacyProtectionLevel = level;
    return v;
}

int readCacheBudgetPercent (const AppSettingsStore& settings)
{
    const int percent = settings.getInt ("performance.cacheBudgetPercent", 0);
    // Zero has to be tested before the clamp, which would otherwise raise it to 10.
    return percent <= 0 ? 0 : std::clamp (percent, 10, 95);
}

int readCacheBudgetMaxMb (const AppSettingsStore& settings)
{
    return std::max (0, settings.getInt ("performance.cacheBudgetMaxMB", 512));
}

int clampOutputChannelMode (int mode) noexcept
{
    return std::clamp (mode, 0, 1);
}

int sanitiseProcessingPreset (int preset) noexcept
{
    return preset >= 0 && preset <= 5 ? preset : 1;
}

bool isPositionalHotkeyModeText (const juce::String& text) noexcept
{
    return text == "positional" || text == "qwerty";
}

int coordinationActionFromText (const juce::String& text) noexcept
{
    // A word's position is its numeric code, so reordering the list changes the meaning of the
    // results, and the loop bound must match its length. The comparison is case-sensitive.
    static const char* const names[] { "independent", "status_only", "stop_others", "pause_others", "duck_others" };
    for (int i = 0; i < 5; ++i)
        if (text == names[i])
            return i;
    return -1;
}

int protectionLevelFromText (const juce::String& text) noexcept
{
    static const char* const names[] { "normal", "protected", "emergency" };
    for (int i = 0; i < 3; ++i)
        if (text == names[i])
            return i;
    return -1;
}

juce::String formatDecimalSetting (double value)
{
    return juce::String (value, 6);
}

juce::String outputModeCaption (int mode)
{
    return mode == 1 ? juce::String ("Dual Mono: Master L / Phones R") : juce::String();
}

std::optional<int> sessionBankIndex (const juce::String& storedText, int bankCount)
{
    if (storedText.isEmpty())
        return std::nullopt;
    // Keeps the upper limit at 0 or more, since std::clamp needs low <= high; with no Banks,
    // bankCount - 1 would be -1. With four Banks "9" gives 3 and "-2" gives 0.
    const int maxIndex = bankCount < 2 ? 0 : bankCount - 1;
    return std::clamp (storedText.getIntValue(), 0, maxIndex);
}

juce::File defaultSetsFolder()
{
    return appDataFolder().getChildFile ("sets");
}

juce::File defaultCacheFolderPath()
{
    return appDataFolder().getChildFile ("cache");
}

juce::File defaultUploadsFolder()
{
    return appDataFolder().getChildFile ("uploads").getChildFile ("media");
}

juce::String mediaCachePathStatus (const juce::String& path, const juce::File& effectiveFolder)
{
    return path.isEmpty() ? juce::String ("Media cache folder reset to default")
                          : "Media cache folder set to " + effectiveFolder.getFullPathName();
}

juce::String uploadsPathStatus (const juce::String& path)
{
    return path.isEmpty() ? juce::String ("Uploads folder reset to default (applies on next launch)")
                          : "Uploads folder set to " + path + " (applies on next launch)";
}

juce::String defaultSetsFolderStatus (const juce::String& path)
{
    // The literal has non-ASCII bytes, so it is wrapped as UTF-8; the plain const char*
    // constructor of juce::String expects ASCII.
    return path.isEmpty() ? juce::String ("Default Sets folder reset to default")
                          : juce::String (juce::CharPointer_UTF8 ("Default Sets folder \xe2\x86\x92 ")) + path;
}
} // namespace plinova

/*
 * Tests how stored application settings are read back and turned into values and texts the program
 * can use. The first test writes raw values to a settings store and checks that missing, unknown
 * and out-of-range ones come out as defaults, limits or no value. The others check plain functions
 * for text forms, default folders and key chords, which need no store.
 */
#include "common/SettingsTestSupport.h"
#include "settings/AppSettingsKeys.h"
#include "settings/KeyChords.h"

#include <gtest/gtest.h>

namespace plinova
{
TEST (SettingsKeys, StoredValuesReadWithTheirDefaultsAndClamps)
{
    // Declared before the settings instance so that it is destroyed after it: the folder must
    // exist for as long as the store uses it.
    test::ScopedAppDataFolder appData;
    test::SettingsInstance instance;
    auto& store = *instance.store;

    const auto defaults = readAppSettingsValues (store);
    ASSERT_TRUE (defaults.has_value());
    EXPECT_EQ (defaults->processingPreset, 1);
    EXPECT_EQ (defaults->outputChannelMode, 0);
    EXPECT_TRUE (defaults->deckStreamEnabled);
    EXPECT_EQ (defaults->activeProfileId, "default");
    EXPECT_FALSE (defaults->cartwallLayout.has_value());
    EXPECT_EQ (readCacheBudgetMaxMb (store), 512);

    // The range is not one plain clamp. 5 is raised to 10 and 100 is lowered to 95, but -3 becomes
    // 0 instead of 10, and 40 passes unchanged.
    for (const auto& [stored, applied] : { std::pair { 5, 10 }, std::pair { 100, 95 }, std::pair { -3, 0 }, std::pair { 40, 40 } })
    {
        ASSERT_TRUE (store.setInt ("performance.cacheBudgetPercent", stored));
        EXPECT_EQ (readCacheBudgetPercent (store), applied) << stored;
    }
    ASSERT_TRUE (store.setInt ("performance.cacheBudgetMaxMB", -4));
    // A negative maximum reads as 0, not as the default of 512 that applies when nothing is
    // stored.
    EXPECT_EQ (readCacheBudgetMaxMb (store), 0);

    // Raw values need not be valid ones. Mode 3 reads as 1 and preset 7 falls back to 1, while
    // layout 3 gives no value at all, so the caller can tell it from a real choice.
    ASSERT_TRUE (store.setInt ("audio.outputChannelMode", 3));
    ASSERT_TRUE (store.setInt ("audio.processingPreset", 7));
    ASSERT_TRUE (store.setInt ("cartwall.layout", 3));
    ASSERT_TRUE (store.setString ("coordinationAction", "duck_others"));
    ASSERT_TRUE (store.setString ("protectionLevel", "paranoid"));
    const auto values = readAppSettingsValues (store);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (values->outputChannelMode, 1); // Dual Mono
    EXPECT_EQ (values->processingPreset, 1);  // Clean
    EXPECT_FALSE (values->cartwallLayout.has_value());
    // The old text form maps to a number, duck_others to 4. The -1 makes a missing value fail the
    // comparison instead of reading an empty optional.
    EXPECT_EQ (values->legacyCoordinationAction.value_or (-1), 4);
    // An unknown word gives no value instead of a default level.
    EXPECT_FALSE (values->legacyProtectionLevel.has_value());
    EXPECT_EQ (outputModeCaption (1), "Dual Mono: Master L / Phones R");
    EXPECT_EQ (outputModeCaption (0), "");
}

TEST (SettingsKeys, TextForms)
{
    // Six decimals are written even for whole numbers, so equal values have equal text.
    EXPECT_EQ (formatDecimalSetting (0.75), "0.750000");
    EXPECT_EQ (formatDecimalSetting (1.0), "1.000000");
    EXPECT_TRUE (isPositionalHotkeyModeText ("qwerty"));
    EXPECT_TRUE (isPositionalHotkeyModeText ("positional"));
    // The comparison is case-sensitive, so QWERTY does not count as positional.
    EXPECT_FALSE (isPositionalHotkeyModeText ("QWERTY"));
    EXPECT_FALSE (isPositionalHotkeyModeText ("off"));

    // The index is held within the Banks that exist: "9" with four Banks gives 3, the last index.
    // Text that is no number and negative numbers give 0, and only empty text gives no index.
    EXPECT_EQ (sessionBankIndex ("9", 4).value_or (-1), 3);
    EXPECT_EQ (sessionBankIndex ("abc", 4).value_or (-1), 0);
    EXPECT_EQ (sessionBankIndex ("-2", 4).value_or (-1), 0);
    EXPECT_EQ (sessionBankIndex ("2", 1).value_or (-1), 0);
    EXPECT_FALSE (sessionBankIndex ("", 4).has_value());

    // An empty path means the default folder, so the status speaks of a reset instead of showing a
    // blank path.
    EXPECT_EQ (uploadsPathStatus (""), "Uploads folder reset to default (applies on next launch)");
    EXPECT_EQ (uploadsPathStatus ("/m"), "Uploads folder set to /m (applies on next launch)");
    EXPECT_EQ (defaultSetsFolderStatus (""), "Default Sets folder reset to default");
}

TEST (SettingsKeys, DefaultFoldersLieUnderTheAppDataFolder)
{
    test::ScopedAppDataFolder appData;
    EXPECT_EQ (defaultSetsFolder(), appData.path().getChildFile ("sets"));
    EXPECT_EQ (defaultCacheFolderPath(), appData.path().getChildFile ("cache"));
    EXPECT_EQ (defaultUploadsFolder(), appData.path().getChildFile ("uploads/media"));
    // Asking for the path must not create the folder.
    EXPECT_FALSE (defaultSetsFolder().exists());
}

TEST (KeyChords, ShiftCountsOnlyForExtendedKeys)
{
    struct Case { const char* a; const char* b; bool equal; };
    // Shift is ignored for a letter, so "shift + A" equals "A", but it makes a different chord of
    // F5. Ctrl and alt count for letters too, while the letter's case does not.
    const Case cases[] {
        { "shift + A", "A", true },
        { "shift + F5", "F5", false },
        { "F5", "F5", true },
        { "ctrl + A", "A", false },
        { "alt + A", "A", false },
        { "a", "A", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keyChordEquals (juce::String (c.a), juce::String (c.b)), c.equal) << c.a << " vs " << c.b;
}

TEST (KeyChords, ReservedChordsAreTheMainWindowShortcuts)
{
    struct Case { const char* key; bool reserved; };
    // The modifiers have to match as a set: ctrl + shift + S is reserved, but ctrl + alt + S is
    // not. An empty chord is not reserved.
    const Case cases[] {
        { "shift + spacebar", true },
        { "escape", true },
        { "ctrl + shift + S", true },
        { "ctrl + N", true },
        { "ctrl + O", true },
        { "ctrl + alt + S", false },
        { "ctrl + alt + shift + D", true },
        { "ctrl + alt + shift + I", true },
        { "ctrl + alt + shift + X", false },
        { "A", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isReservedKeyChord (juce::String (c.key)), c.reserved) << c.key;
}
} // namespace plinova

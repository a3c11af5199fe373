/*
 * Checks how BackupBundlePackage judges a backup package: its manifest, its checksum list and its
 * settings payload, down to the exact text of the refusals. The manifest and checksum tests build
 * small archives in a temporary folder through zipWith and read them back, while the settings
 * tests stay in memory, mainly encoding key and value pairs and parsing the result. In the tables
 * that carry an expected error, an empty one means the input must be accepted. Several output
 * arguments are filled with old content before the call, so a reader that leaves them untouched
 * fails the test.
 */
#include "backup/BackupTestSupport.h"
#include "model/AppSettingsFile.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// 64 hex digits is the length of a SHA-256 digest. Only the shape counts here: the bundles that
// use it hold the list alone and none of the files it names, so reading the paths must not depend
// on matching content.
const juce::String zeroDigest = juce::String::repeatedString ("0", 64);

// Writes an archive with a single entry and returns its file, so a call can be nested inside the
// reader's arguments. A failed write is reported but the file is still returned, because a fatal
// gtest assertion cannot be used in a function that returns a value.
juce::File zipWith (const juce::File& file, const juce::String& name, const juce::String& text)
{
    PackageArchiveWriter writer;
    writer.addText (name, text);
    juce::String error;
    EXPECT_TRUE (writer.writeTo (file, nullptr, {}, error)) << error;
    return file;
}
} // namespace

TEST (BackupBundleFormat, ManifestVersionAndTypeDecide)
{
    TempFolder temp;
    const juce::String newer ("This backup was created by a newer Plinova package format.");
    const juce::String damaged ("This backup package appears incomplete or damaged.");
    struct Case
    {
        const char* what;
        juce::String manifest; // empty: the bundle has no manifest.json
        juce::String expectedError;
    };
    // The version member brings its own trailing comma and space, so passing an empty string drops
    // the member and still leaves valid JSON.
    const auto manifestOf = [] (const juce::String& versionMember, const juce::String& type)
    {
        return "{" + versionMember + "\"package_type\": \"" + type
               + "\", \"set_count\": 3, \"media_db_included\": true, \"backup_name\": \"Nightly\"}";
    };
    const juce::String backupType ("plinova.package.backup_bundle");
    // Any 1.x version is accepted, as 1.7 shows, while 2, an empty version and a missing one all
    // get the newer-format message. The set package carries version 1, so its type alone is the
    // reason for refusal.
    const Case cases[] = {
        { "1", manifestOf ("\"package_format_version\": \"1\", ", backupType), {} },
        { "1.7", manifestOf ("\"package_format_version\": \"1.7\", ", backupType), {} },
        { "2", manifestOf ("\"package_format_version\": \"2\", ", backupType), newer },
        { "2.0", manifestOf ("\"package_format_version\": \"2.0\", ", backupType), newer },
        { "empty version", manifestOf ("\"package_format_version\": \"\", ", backupType), newer },
        { "no version", manifestOf ("", backupType), newer },
        { "Set package", manifestOf ("\"package_format_version\": \"1\", ", "plinova.package.set"),
          "This package type is not a Plinova Backup Package." },
        { "array manifest", "[1, 2]", damaged },
        { "no manifest", {}, damaged },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The counter gives each case its own file. A case without a manifest still gets a valid
        // archive, with an empty other.json in it, so the missing entry is what gets refused and
        // not an unreadable zip.
        const auto bundle = zipWith (temp.file ("b" + juce::String (++n) + ".plinovapkg"),
                                     c.manifest.isEmpty() ? "other.json" : "manifest.json", c.manifest);
        BackupBundlePackage::ManifestSummary summary;
        // An accepted manifest must clear this text, since the expected error is then empty.
        juce::String error = "stale";
        EXPECT_EQ (BackupBundlePackage::readManifest (bundle, summary, error), c.expectedError.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expectedError) << c.what;
        // This covers the refused objects too: a manifest of version 2 or of another package type
        // must still fill the summary. The array and the missing manifest have no members to read
        // and are skipped.
        if (c.manifest.startsWith ("{"))
        {
            EXPECT_EQ (summary.setCount, 3) << c.what << ": the values read stay";
            EXPECT_TRUE (summary.mediaDatabaseIncluded) << c.what;
            EXPECT_EQ (summary.backupName, "Nightly") << c.what;
        }
    }
    // A file that was never created gives the same message as a damaged package.
    BackupBundlePackage::ManifestSummary summary;
    juce::String error;
    EXPECT_FALSE (BackupBundlePackage::readManifest (temp.file ("absent.plinovapkg"), summary, error));
    EXPECT_EQ (error, damaged);
}

TEST (BackupBundleFormat, ChecksumListLines)
{
    TempFolder temp;
    const juce::String invalid ("Backup package checksum manifest contains an invalid entry.");
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String expectedError;
        // Compared only for accepted lists; what a refused list leaves in the paths is not pinned.
        juce::StringArray expectedPaths;
    };
    // The first list shows all that is tolerated: a comment line, a blank line, one or two spaces
    // as separator and upper-case hex digits. It yields two paths in the order listed. A repeated
    // path has its own message even when the two lines differ in spacing, while the other bad
    // lines share one.
    const Case cases[] = {
        { "two spaces, one space, comments, blanks, upper case",
          "# made by hand\n\n" + zeroDigest + "  manifest.json\n" + zeroDigest.replace ("0", "A") + " sets/001-a.plinova\n",
          {}, { "manifest.json", "sets/001-a.plinova" } },
        { "a path listed twice", zeroDigest + "  manifest.json\n" + zeroDigest + " manifest.json\n",
          "Backup package checksum manifest lists a path twice: manifest.json", {} },
        { "a line that is not UTF-8", zeroDigest + "  manifest.json\n" + juce::String::fromUTF8 ("\xfd\xfd\xfd", 3), invalid, {} },
        { "no separator", zeroDigest + "manifest.json\n", invalid, {} },
        { "short digest", "abc  manifest.json\n", invalid, {} },
        { "unsafe path", zeroDigest + "  ../outside.txt\n", invalid, {} },
        { "absolute path", zeroDigest + "  /etc/passwd\n", invalid, {} },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const auto bundle = zipWith (temp.file ("c" + juce::String (++n) + ".plinovapkg"), "checksums/files.sha256", c.text);
        // The old entry must be gone after a successful read, as the whole array is compared.
        juce::StringArray paths { "left over" };
        juce::String error;
        EXPECT_EQ (BackupBundlePackage::readChecksumPaths (bundle, paths, error), c.expectedError.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expectedError) << c.what;
        if (c.expectedError.isEmpty())
        {
            EXPECT_EQ (paths, c.expectedPaths) << c.what;
        }
    }
    juce::StringArray paths;
    juce::String error;
    // The archive is sound but has no checksum list, which must be told apart from a list with a
    // bad line.
    EXPECT_FALSE (BackupBundlePackage::readChecksumPaths (zipWith (temp.file ("none.zip"), "manifest.json", "{}"),
                                                          paths, error));
    EXPECT_EQ (error, "Backup package checksum manifest is missing.");
}

TEST (BackupBundleFormat, SettingsPayloadCarriesOnlyAllowedKeys)
{
    juce::StringPairArray current;
    // juce::StringPairArray ignores case in keys by default, so Hotkey.Mode replaces the value
    // stored under hotkey.mode and adds no key of its own. Of the six keys held, four may be
    // exported.
    for (const auto* key : { "hotkey.mode", "audio.processingPreset", "bus.3.channel_count", "bus.3.gain",
                             "window.bounds", "midi.bindings", "Hotkey.Mode" })
        current.set (key, juce::String (key) + "=v");

    struct Case
    {
        bool preset, midi, app;
        juce::StringArray expectedKeys;
    };
    // The key order matters, as string arrays compare element by element. The preset comes first
    // although hotkey.mode was set before it, so the order follows the option groups and not the
    // source settings.
    const Case cases[] = {
        { true, true, true, { "audio.processingPreset", "midi.bindings", "hotkey.mode", "bus.3.channel_count" } },
        { false, false, true, { "hotkey.mode", "bus.3.channel_count" } },
        { true, false, false, { "audio.processingPreset" } },
        { false, false, false, {} },
    };
    for (const auto& c : cases)
    {
        BackupBundlePackage::ExportOptions options;
        options.includeProcessingPreset = c.preset;
        options.includeMidiBindings = c.midi;
        options.includeAppSettings = c.app;
        const auto values = BackupBundlePackage::collectSettingsPayload (current, options);
        EXPECT_EQ (values.getAllKeys(), c.expectedKeys);

        // Whatever is exported must be accepted by the parser and come back with the same values,
        // for an empty payload too.
        juce::StringPairArray parsed;
        juce::String error;
        ASSERT_TRUE (BackupBundlePackage::parseSettingsPayload (BackupBundlePackage::encodeSettingsPayload (values),
                                                                parsed, error))
            << error;
        EXPECT_EQ (parsed, values);
    }
    // A key count of 4 matches the first case above, so default options include all three groups.
    const auto text = BackupBundlePackage::encodeSettingsPayload (
        BackupBundlePackage::collectSettingsPayload (current, {}));
    EXPECT_TRUE (text.startsWith (R"({"settings_format_version": 1, "settings_scope": "app_allowlist", "values": {)"))
        << text;
    EXPECT_TRUE (text.endsWith (R"(, "key_count": 4})")) << text;
}

TEST (BackupBundleFormat, SettingsPayloadRefusals)
{
    struct Case
    {
        const char* text;
        juce::String expectedError;
        // Keys expected in the output after the call, for refusals as well: those read before the
        // offending key stay.
        juce::StringArray keysKept;
    };
    // A number is accepted as a value, and keys are matched by case, so MIDI.bindings is refused.
    // In the third case reading stops at bus.2.gain: hotkey.mode is kept and sidebar.state is not
    // reported.
    const Case cases[] = {
        { R"({"values": {"bus.2.enabled": "1", "audio.processingPreset": "x", "midi.bindings": 5}})", {},
          { "bus.2.enabled", "audio.processingPreset", "midi.bindings" } },
        { R"({"values": {"MIDI.bindings": "x"}})", "Backup settings payload contains an unsupported key: MIDI.bindings", {} },
        { R"({"values": {"hotkey.mode": "a", "bus.2.gain": "0.5", "sidebar.state": "b"}})",
          "Backup settings payload contains an unsupported key: bus.2.gain", { "hotkey.mode" } },
        { R"({"values": [1]})", "Backup settings payload is missing values.", {} },
        { R"({"key_count": 0})", "Backup settings payload is missing values.", {} },
        { "not json", "Backup settings payload is damaged.", {} },
        { "[]", "Backup settings payload is damaged.", {} },
    };
    for (const auto& c : cases)
    {
        // Keys compare by case here. The left-over key must vanish even when the text is not JSON
        // at all.
        juce::StringPairArray values (false);
        values.set ("left.over", "x");
        juce::String error;
        EXPECT_EQ (BackupBundlePackage::parseSettingsPayload (c.text, values, error), c.expectedError.isEmpty()) << c.text;
        EXPECT_EQ (error, c.expectedError) << c.text;
        EXPECT_EQ (values.getAllKeys(), c.keysKept) << c.text;
    }

    // A device state the program cannot use (past the bounds of its reader,
    // not the device manager's, or holding what the device manager never
    // writes there, such as text before an element) is refused with its
    // reason before anything is written; a real one, with its header as the
    // device manager writes it, is taken.
    juce::MemoryOutputStream names;
    // One element with 300,000 attributes, so only its size can be at fault. The names need
    // 1,688,890 digits, the other five characters of each attribute 1,500,000 and the tag itself
    // 14, which gives the 3,188,904 bytes in the expected message.
    names << "<DEVICESETUP";
    for (int i = 0; i < 300000; ++i)
        names << " n" << i << "=''";
    names << "/>";
    // Each state is paired with the reason for its refusal, empty if it is taken. The nested one
    // is 350,027 bytes long, well under the size limit, so its depth alone must stop it. An empty
    // state is accepted and its key kept.
    const std::pair<juce::String, juce::String> states[] = {
        { "<DEVICESETUP>" + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000)
              + "</DEVICESETUP>",
          "XML nested deeper than 8 levels" },
        { names.toString(), "XML text of 3188904 bytes exceeds the limit of 1048576" },
        { "<PROPERTIES/>", "not a <DEVICESETUP> element" },
        { "not XML", "no XML document element" },
        { "<DEVICESETUP deviceType='ALSA'>", "malformed XML: unmatched tags (line 1)" },
        { "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:9,9\" audioInputDeviceName=\"\">x<a><b/></a></DEVICESETUP>",
          "text in a device state" },
        { "<DEVICESETUP deviceType=\"NoSuchType\"><MIDIINPUT name=\"Keys\"/><a><b/></a></DEVICESETUP>",
          "a <a> element in a device state" },
        { "<DEVICESETUP><MIDIINPUT name=\"Keys\">x</MIDIINPUT></DEVICESETUP>",
          "a <MIDIINPUT> element that holds more than its attributes" },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:1\">"
          "<MIDIINPUT name=\"Keys\" identifier=\"hw:2\"/><MIDIINPUT name=\"Pads\"/></DEVICESETUP>",
          {} },
        { {}, {} },
    };
    for (const auto& [state, why] : states)
    {
        // Some states run to megabytes, so the trace shows only their start.
        SCOPED_TRACE (state.substring (0, 60));
        const bool taken = why.isEmpty();
        juce::StringPairArray payload;
        // Set before the device state, so it is parsed first and must survive when the state is
        // refused.
        payload.set ("hotkey.mode", "x");
        payload.set ("audioDeviceState", state);
        juce::StringPairArray values;
        juce::String error;
        EXPECT_EQ (BackupBundlePackage::parseSettingsPayload (BackupBundlePackage::encodeSettingsPayload (payload), values, error),
                   taken);
        EXPECT_EQ (error, taken ? juce::String() : "Backup settings payload holds a value of audioDeviceState that cannot be used: " + why);
        EXPECT_EQ (values.getAllKeys(), taken ? payload.getAllKeys() : juce::StringArray ({ "hotkey.mode" }));
    }

    // Nesting hidden behind a double quote in a single-quoted string.
    juce::StringPairArray values;
    juce::String error;
    // The 200,000 brackets are never closed. A depth check that tracked only double quotes would
    // take them for text inside a string and let them through to the parser.
    EXPECT_FALSE (BackupBundlePackage::parseSettingsPayload (
        "{\"values\": {\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000), values, error));
    EXPECT_EQ (error, "Backup settings payload is damaged.");
}
} // namespace plinova::test

namespace plinova::test
{
// A value the settings file could not hold (its written form past what the
// settings file is read within, alone or with the others) is refused before
// anything is staged or written, saying which; the largest real values are
// taken.
TEST (BackupBundleFormat, SettingsPayloadPastTheSettingsFileIsRefused)
{
    const auto repeated = [] (const char* c, int count) { return juce::String::repeatedString (c, count); };
    // Large but acceptable: the playlist alone is 3,400,000 characters. Its newlines, and the
    // quotes, backslashes and ampersands of the other values, must also survive the round trip
    // unchanged.
    juce::StringPairArray real;
    real.set ("hotkeys.customLayout", repeated ("{\"key\":\"F1\",\"cart\":12},", 2000));
    real.set ("set.triggers", repeated ("{\"key\":\"F1\",\"set\":\"Evening & \\\"Late\\\" Show\"},", 20000));
    real.set ("preview.playlist", repeated ("/home/alice/Audio/Cue & Intro.wav\n", 100000));
    real.set ("audioDeviceState", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:1\"/>");
    for (int bus = 0; bus < 6; ++bus)
        real.set ("bus." + juce::String (bus) + ".enabled", "1");

    // As plain text this value is just under a quarter of the 67,108,864 limit, so the refusal has
    // to come from its longer written form.
    juce::StringPairArray hostile;
    hostile.set ("hotkey.mode", "x");
    hostile.set ("preview.playlist", repeated ("&", 16776945));
    // At five bytes for each ampersand, as XML escapes it, one value comes to 35,000,000 bytes and
    // fits, while the two come to 70,000,000 and do not. The message therefore gives the total and
    // names no key.
    juce::StringPairArray together;
    together.set ("preview.playlist", repeated ("&", 7000000));
    together.set ("set.triggers", repeated ("&", 7000000));

    juce::StringPairArray values;
    juce::String error;
    EXPECT_TRUE (BackupBundlePackage::parseSettingsPayload (BackupBundlePackage::encodeSettingsPayload (real), values, error)) << error;
    EXPECT_EQ (values, real);

    EXPECT_FALSE (BackupBundlePackage::parseSettingsPayload (BackupBundlePackage::encodeSettingsPayload (hostile), values, error));
    // The size comes from the settings file's own helper, so the refusal must count bytes as that
    // helper does, while the limit is pinned as a literal.
    EXPECT_EQ (error, "Backup settings payload holds a value of preview.playlist too large to save: it would take "
                          + juce::String (appSettingsFileLineBytes ("preview.playlist", hostile["preview.playlist"]))
                          + " bytes of the settings file, which is read within 67108864.");

    EXPECT_FALSE (BackupBundlePackage::parseSettingsPayload (BackupBundlePackage::encodeSettingsPayload (together), values, error));
    EXPECT_EQ (error, "Backup settings payload is too large to save: the settings would take "
                          + juce::String (appSettingsFileBytes (together)) + " bytes, more than the 67108864 a settings file is read within.");
}
} // namespace plinova::test

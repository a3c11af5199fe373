/*
 * Checks how package text, names and files are made, from single JSON strings up to a finished
 * archive. The JSON tests compare the writer with a literal text and then with a second, plain
 * writer kept here as a reference, through both the string and the stream form. The layout tests
 * look at names derived from paths and at swapping a file in without losing the old one. The last
 * test runs a whole export in order (discover media, add text, finish) and reads the archive back.
 */
#include "common/TestSupport.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageExportSequence.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace plinova;

TEST (PackageJsonText, SingleLineFormEscapesOnlyWhatItMust)
{
    const juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("text", juce::String::fromUTF8 ("Caf\xc3\xa9 \"q\" \\ ") + juce::String::charToString (7)
                                + "\b\t\n\f\r");
    o->setProperty ("version", "1");
    o->setProperty ("count", 3);
    // The cast binds before the shift, so this is a 64-bit 1 << 40 = 1099511627776; a 32-bit int
    // cannot be shifted that far. The value checks the int64 path next to the plain int above.
    o->setProperty ("big", (juce::int64) 1 << 40);
    // As a double this sum is 0.30000000000000004, so the expected 0.3 shows that doubles are not
    // written with all 17 digits.
    o->setProperty ("ratio", 0.1 + 0.2);
    o->setProperty ("flag", false);
    o->setProperty ("list", juce::Array<juce::var> { 1, "a" });
    const auto text = PackageJson::toText (juce::var (o.get()));
    // The whole text is compared, so the members must also come out in the order they were set.
    EXPECT_EQ (text, juce::String::fromUTF8 ("{\"text\": \"Caf\xc3\xa9 \\\"q\\\" \\\\ \\u0007\\b\\t\\n\\f\\r\", \"version\": \"1\", "
                                             "\"count\": 3, \"big\": 1099511627776, \"ratio\": 0.3, \"flag\": false, \"list\": [1, \"a\"]}"));

    juce::var back;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (text, back, error)) << error;
    EXPECT_EQ (back["text"].toString(), o->getProperty ("text").toString());
    EXPECT_FALSE (PackageJson::parse ("{\"a\": ", back, error));
}

namespace
{
// The writer as it was when it appended to one juce::String: the text it
// produced is the format every package, journal and backup already holds.
void referenceWrite (juce::String& out, const juce::var& value);
// Escapes the quote, the backslash and characters below 0x20 and passes all others through, 0x7f
// included. The loop runs over whole code points, so an emoji is one step and is not split.
void referenceWriteString (juce::String& out, const juce::String& text)
{
    out << '"';
    for (auto c : text)
    {
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case 8: out << "\\b"; break;
            case 9: out << "\\t"; break;
            case 10: out << "\\n"; break;
            case 12: out << "\\f"; break;
            case 13: out << "\\r"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    out << '"';
}
// Chooses the form by the type the var holds and calls itself for elements and member values.
// Void, undefined and kinds not tested for become null. Doubles use PackageJson::formatDouble, so
// comparing with this writer checks where a double stands, not its digits.
void referenceWrite (juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isInt())
        out << juce::String ((int) value);
    else if (value.isInt64())
        out << juce::String ((juce::int64) value);
    else if (value.isDouble())
        out << PackageJson::formatDouble ((double) value);
    else if (value.isString())
        referenceWriteString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            // The separator goes before each element but the first, so an empty array gives [] and
            // there is no trailing comma.
            if (i > 0)
                out << ", ";
            referenceWrite (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ", ";
            first = false;
            // Names go through the same escaping as values; a name holding a quote would otherwise
            // end the string early.
            referenceWriteString (out, property.name.toString());
            out << ": ";
            referenceWrite (out, property.value);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

TEST (PackageJsonText, TheStreamedWriterWritesTheSameBytesAsBefore)
{
    const juce::DynamicObject::Ptr nested = new juce::DynamicObject();
    // The name needs escaping as well, and the list mixes null, a bool, a negative int and a very
    // small double.
    nested->setProperty (juce::String::fromUTF8 ("k\xc3\xa9y \"\\"), juce::Array<juce::var> { juce::var(), true, -7, 2.5e-9 });
    nested->setProperty ("empty", juce::Array<juce::var>());
    nested->setProperty ("object", new juce::DynamicObject());
    juce::String controls;
    for (int c = 1; c < 0x20; ++c)
        controls << juce::String::charToString ((juce::juce_wchar) c);
    // An item takes at most 23 bytes with its quotes and separator, so the 5000 make nearly
    // 114,000 bytes. Each holds a three-byte and a four-byte character, which a block boundary
    // could fall into.
    juce::Array<juce::var> many;
    for (int i = 0; i < 5000; ++i) // more than one block of the stream form
        many.add (juce::String::fromUTF8 ("/home/\xe2\x82\xac/\xf0\x9f\x8e\xb5 ") + juce::String (i));
    // The smallest int and int64 have no positive counterpart, so code that negates before writing
    // digits would overflow on them. Minus zero and infinity are doubles with special text forms.
    const std::vector<juce::var> values {
        juce::var(),
        juce::var (false),
        juce::var (std::numeric_limits<int>::min()),
        juce::var (std::numeric_limits<juce::int64>::min()),
        juce::var (1.0 / 3.0),
        juce::var (-0.0),
        juce::var (std::numeric_limits<double>::infinity()),
        juce::var (controls + "\x7f"),
        juce::var (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 \xe4\xb8\xad \xc3\xa9")),
        juce::var (nested.get()),
        juce::var (many),
    };
    for (const auto& value : values)
    {
        juce::String expected;
        referenceWrite (expected, value);
        const auto text = PackageJson::toText (value);
        EXPECT_EQ (text, expected);
        // The string and the stream are separate ways in, so each is compared with the reference.
        juce::MemoryOutputStream stream;
        EXPECT_TRUE (PackageJson::writeTo (stream, value));
        EXPECT_EQ (stream.toUTF8(), expected);
    }
}

TEST (PackageLayout, MediaAssetPathsAndTempNames)
{
    EXPECT_EQ (packageMediaAssetPath ("c:/music/kick.wav", "Kick.wav"), "media/assets/1363574d/Kick.wav");
    // The folder depends on the first argument only: "a" is character code 0x61, padded to eight
    // hex digits. The second argument gives the file name.
    EXPECT_EQ (packageMediaAssetPath ("a", "x.wav"), "media/assets/00000061/x.wav");
    // The twelve characters between a and b are dropped, not replaced, so no placeholder appears
    // in the name.
    EXPECT_EQ (packageMediaAssetPath ("a", "a\"#@,;:<>*^|?b.wav"), "media/assets/00000061/ab.wav");

    const juce::File target ("/tmp/some/Show.plinovapkg");
    const auto temp = makeTempSiblingFile (target, ".backup");
    // Being in the target's folder keeps a later move onto the target within one file system.
    EXPECT_EQ (temp.getParentDirectory(), target.getParentDirectory());
    EXPECT_TRUE (temp.getFileName().startsWith ("Show.plinovapkg.tmp-"));
    EXPECT_TRUE (temp.getFileName().endsWith (".backup"));
    // The part between ".tmp-" and ".backup" is 36 characters, the length of a UUID with dashes
    // (32 + 4).
    EXPECT_EQ (temp.getFileName().length(), juce::String ("Show.plinovapkg.tmp-.backup").length() + 36);
}

// The save chooser's proposed file for a package named after a Set, Bank or
// collection stays in the folder whatever the name (a leading "~" is part of
// the name, not the home folder), and a name legal on Linux is kept.
TEST (PackageLayout, ProposedPackageFilesStayInTheirFolder)
{
    const juce::File folder ("/tmp/exports");
    // The "~" cases spell out the full path because getChildFile would take a leading "~" as the
    // home folder. A name with a slash, or "..", gives the fallback, and an empty name gives the
    // folder itself.
    const std::pair<const char*, juce::File> cases[] = {
        { "Friday Show", folder.getChildFile ("Friday Show") },
        { "~", juce::File ("/tmp/exports/~") },
        { "~root", juce::File ("/tmp/exports/~root") },
        { "a/b", folder.getChildFile ("Fallback") },
        { "..", folder.getChildFile ("Fallback") },
        { "x~", folder.getChildFile ("x~") },
        { "A:Side", juce::File ("/tmp/exports/A:Side") },
        { "Jingles\\Gig", juce::File ("/tmp/exports/Jingles\\Gig") },
        { "", folder },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (proposedPackageFile (folder, name, "Fallback"), expected) << name;
}

TEST (PackageLayout, ReplaceViaBackupKeepsTheDestination)
{
    test::TempFolder temp;
    const auto dest = temp.file ("Show.plinovapkg");
    dest.replaceWithText ("old");

    auto tmp = temp.file ("new.tmp");
    tmp.replaceWithText ("new");
    juce::String error;
    EXPECT_TRUE (replaceFileViaBackup (tmp, dest, error, nullptr, "canceled"));
    EXPECT_EQ (dest.loadFileAsString(), "new");
    // One file means both that the source was moved, not copied, and that the old content set
    // aside is gone.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles), 1) << "no backup left behind";

    // The move fails (no temporary file): the old destination stays.
    EXPECT_FALSE (replaceFileViaBackup (temp.file ("absent"), dest, error, nullptr, "canceled"));
    EXPECT_EQ (error, "Could not move temp package file to destination");
    EXPECT_EQ (dest.loadFileAsString(), "new");
    // Still one file: the failed move leaves nothing beside the destination.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles), 1);

    auto token = CancelToken::makeNew();
    token.cancel();
    tmp.replaceWithText ("newer");
    EXPECT_FALSE (replaceFileViaBackup (tmp, dest, error, &token, "Set package export canceled"));
    EXPECT_EQ (error, "Set package export canceled");
    EXPECT_EQ (dest.loadFileAsString(), "new");
    // A cancel also deletes the temporary source, so the caller has nothing left to remove.
    EXPECT_FALSE (tmp.exists());
}

TEST (PackageExportSequence, WritesVerifiesAndPublishesWithMedia)
{
    test::TempFolder temp;
    temp.file ("Kick.wav").replaceWithText ("kick");
    // The hooks below write to these lists and to progress by reference or pointer, so the locals
    // must live as long as the sequence uses them.
    juce::StringArray stages, phases;
    PackageExportSequence::Hooks hooks;
    hooks.stage = [&] (const juce::String& s) { stages.add (s); };
    hooks.timing = [&] (const juce::String& p, double, const juce::String&) { phases.add (p); };
    hooks.cancel = CancelToken::makeNew();
    hooks.cancelText = "Bank package export canceled";
    double progress = 0;
    hooks.progress = &progress;

    PackageExportSequence sequence (hooks, true);
    PackageExportSequence::Counters counters;
    juce::String error;
    const auto kick = temp.file ("Kick.wav").getFullPathName();
    // Of the four paths, the repeated Kick.wav counts once and the empty one is dropped, which
    // leaves one copied and one missing item. A missing file is no error, so the call succeeds.
    ASSERT_TRUE (sequence.discoverMedia ({ kick, kick, "", temp.file ("gone.wav").getFullPathName() }, counters, error));
    EXPECT_EQ (sequence.mediaItems().size(), 2u);
    EXPECT_EQ (counters.copiedMediaCount, 1);
    EXPECT_EQ (counters.missingMediaCount, 1);
    sequence.addText ("manifest.json", "{\"package_format_version\": \"1\"}");

    const auto dest = temp.file ("out/Bank.plinovabankpkg");
    ASSERT_TRUE (sequence.finish (dest, "detail", counters, error)) << error;
    EXPECT_EQ (progress, 1.0);
    // Whole lists are compared, so a stage skipped, repeated or out of order fails. Verifying
    // comes before publishing, while the destination is still as it was.
    EXPECT_EQ (stages, juce::StringArray ({ "Collecting referenced media...", "Writing manifest...", "Writing package (this can take a while for large media)...",
                                            "Verifying package integrity...", "Publishing package...", "Export complete" }));
    EXPECT_EQ (phases, juce::StringArray ({ "media_discovery", "manifest_build", "checksum_manifest", "zip_write",
                                            "integrity_verify", "final_publish", "total" }));
    EXPECT_EQ (dest.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    PackageArchiveReader reader;
    ASSERT_EQ (reader.open (dest, error), PackageArchiveReader::OpenResult::ok);
    // The missing file gets a record in the media manifest but no entry of its own, hence four
    // entries. The checksums come last.
    ASSERT_EQ (reader.getNumEntries(), 4);
    EXPECT_EQ (reader.getEntry (0).name, "manifest.json");
    EXPECT_EQ (reader.getEntry (1).name, "media/media-manifest.json");
    EXPECT_TRUE (reader.getEntry (2).name.startsWith ("media/assets/"));
    EXPECT_EQ (reader.getEntry (3).name, "checksums/files.sha256");

    juce::String mediaManifest;
    ASSERT_TRUE (reader.readEntryAsText ("media/media-manifest.json", 1 << 20, mediaManifest, error));
    juce::var json;
    ASSERT_TRUE (PackageJson::parse (mediaManifest, json, error));
    // Items keep the order of the given paths, so index 1 is gone.wav. The copied item has no
    // "reason" member at all, not an empty one.
    EXPECT_EQ (json["items"][1]["missing"], juce::var (true));
    EXPECT_EQ (json["items"][1]["package_path"].toString(), "");
    EXPECT_TRUE (json["items"][1]["reason"].toString().startsWith ("File not found at "));
    EXPECT_FALSE (json["items"][0].hasProperty ("reason"));

    // A cancel before the write leaves nothing behind.
    PackageExportSequence::Counters badCounters;
    // The token is canceled before the second sequence is built, so finish finds it canceled from
    // the start.
    hooks.cancel.cancel();
    PackageExportSequence canceled (hooks, false);
    EXPECT_FALSE (canceled.finish (temp.file ("c.plinovapkg"), "", badCounters, error));
    EXPECT_EQ (error, "Bank package export canceled");
    EXPECT_FALSE (temp.file ("c.plinovapkg").exists());
}

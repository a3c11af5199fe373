#include "common/TestSupport.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageExportSequence.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (PackageJsonText, SingleLineFormEscapesOnlyWhatItMust)
{
    const juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("text", juce::String::fromUTF8 ("Caf\xc3\xa9 \"q\" \\ ") + juce::String::charToString (7)
                                + "\b\t\n\f\r");
    o->setProperty ("version", "1");
    o->setProperty ("count", 3);
    o->setProperty ("big", (juce::int64) 1 << 40);
    o->setProperty ("ratio", 0.1 + 0.2);
    o->setProperty ("flag", false);
    o->setProperty ("list", juce::Array<juce::var> { 1, "a" });
    const auto text = PackageJson::toText (juce::var (o.get()));
    EXPECT_EQ (text, juce::String::fromUTF8 ("{\"text\": \"Caf\xc3\xa9 \\\"q\\\" \\\\ \\u0007\\b\\t\\n\\f\\r\", \"version\": \"1\", "
                                             "\"count\": 3, \"big\": 1099511627776, \"ratio\": 0.3, \"flag\": false, \"list\": [1, \"a\"]}"));

    juce::var back;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (text, back, error)) << error;
    EXPECT_EQ (back["text"].toString(), o->getProperty ("text").toString());
    EXPECT_FALSE (PackageJson::parse ("{\"a\": ", back, error));
}

TEST (PackageLayout, MediaAssetPathsAndTempNames)
{
    EXPECT_EQ (packageMediaAssetPath ("c:/music/kick.wav", "Kick.wav"), "media/assets/1363574d/Kick.wav");
    EXPECT_EQ (packageMediaAssetPath ("a", "x.wav"), "media/assets/00000061/x.wav");
    EXPECT_EQ (packageMediaAssetPath ("a", "a\"#@,;:<>*^|?b.wav"), "media/assets/00000061/ab.wav");

    const juce::File target ("/tmp/some/Show.plinovapkg");
    const auto temp = makeTempSiblingFile (target, ".backup");
    EXPECT_EQ (temp.getParentDirectory(), target.getParentDirectory());
    EXPECT_TRUE (temp.getFileName().startsWith ("Show.plinovapkg.tmp-"));
    EXPECT_TRUE (temp.getFileName().endsWith (".backup"));
    EXPECT_EQ (temp.getFileName().length(), juce::String ("Show.plinovapkg.tmp-.backup").length() + 36);
}

// The save chooser's proposed file for a package named after a Set, Bank or
// collection stays in the folder whatever the name (a leading "~" would be
// the home folder to juce::File).
TEST (PackageLayout, ProposedPackageFilesStayInTheirFolder)
{
    const juce::File folder ("/tmp/exports");
    const std::pair<const char*, juce::File> cases[] = {
        { "Friday Show", folder.getChildFile ("Friday Show") },
        { "~", folder.getChildFile ("Fallback") },
        { "~root", folder.getChildFile ("Fallback") },
        { "a/b", folder.getChildFile ("Fallback") },
        { "..", folder.getChildFile ("Fallback") },
        { "x~", folder.getChildFile ("x~") },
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
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles), 1) << "no backup left behind";

    // The move fails (no temporary file): the old destination stays.
    EXPECT_FALSE (replaceFileViaBackup (temp.file ("absent"), dest, error, nullptr, "canceled"));
    EXPECT_EQ (error, "Could not move temp package file to destination");
    EXPECT_EQ (dest.loadFileAsString(), "new");
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles), 1);

    auto token = CancelToken::makeNew();
    token.cancel();
    tmp.replaceWithText ("newer");
    EXPECT_FALSE (replaceFileViaBackup (tmp, dest, error, &token, "Set package export canceled"));
    EXPECT_EQ (error, "Set package export canceled");
    EXPECT_EQ (dest.loadFileAsString(), "new");
    EXPECT_FALSE (tmp.exists());
}

TEST (PackageExportSequence, WritesVerifiesAndPublishesWithMedia)
{
    test::TempFolder temp;
    temp.file ("Kick.wav").replaceWithText ("kick");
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
    ASSERT_TRUE (sequence.discoverMedia ({ kick, kick, "", temp.file ("gone.wav").getFullPathName() }, counters, error));
    EXPECT_EQ (sequence.mediaItems().size(), 2u);
    EXPECT_EQ (counters.copiedMediaCount, 1);
    EXPECT_EQ (counters.missingMediaCount, 1);
    sequence.addText ("manifest.json", "{\"package_format_version\": \"1\"}");

    const auto dest = temp.file ("out/Bank.plinovabankpkg");
    ASSERT_TRUE (sequence.finish (dest, "detail", counters, error)) << error;
    EXPECT_EQ (progress, 1.0);
    EXPECT_EQ (stages, juce::StringArray ({ "Collecting referenced media...", "Writing manifest...", "Writing package (this can take a while for large media)...",
                                            "Verifying package integrity...", "Publishing package...", "Export complete" }));
    EXPECT_EQ (phases, juce::StringArray ({ "media_discovery", "manifest_build", "checksum_manifest", "zip_write",
                                            "integrity_verify", "final_publish", "total" }));
    EXPECT_EQ (dest.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    PackageArchiveReader reader;
    ASSERT_EQ (reader.open (dest, error), PackageArchiveReader::OpenResult::ok);
    ASSERT_EQ (reader.getNumEntries(), 4);
    EXPECT_EQ (reader.getEntry (0).name, "manifest.json");
    EXPECT_EQ (reader.getEntry (1).name, "media/media-manifest.json");
    EXPECT_TRUE (reader.getEntry (2).name.startsWith ("media/assets/"));
    EXPECT_EQ (reader.getEntry (3).name, "checksums/files.sha256");

    juce::String mediaManifest;
    ASSERT_TRUE (reader.readEntryAsText ("media/media-manifest.json", 1 << 20, mediaManifest, error));
    juce::var json;
    ASSERT_TRUE (PackageJson::parse (mediaManifest, json, error));
    EXPECT_EQ (json["items"][1]["missing"], juce::var (true));
    EXPECT_EQ (json["items"][1]["package_path"].toString(), "");
    EXPECT_TRUE (json["items"][1]["reason"].toString().startsWith ("File not found at "));
    EXPECT_FALSE (json["items"][0].hasProperty ("reason"));

    // A cancel before the write leaves nothing behind.
    PackageExportSequence::Counters badCounters;
    hooks.cancel.cancel();
    PackageExportSequence canceled (hooks, false);
    EXPECT_FALSE (canceled.finish (temp.file ("c.plinovapkg"), "", badCounters, error));
    EXPECT_EQ (error, "Bank package export canceled");
    EXPECT_FALSE (temp.file ("c.plinovapkg").exists());
}

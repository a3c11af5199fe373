#include "backup/BackupTestSupport.h"

#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
void replaceEntry (CraftedBundle& bundle, const juce::String& path, const juce::MemoryBlock& bytes)
{
    auto* entry = bundle.find (path);
    ASSERT_NE (entry, nullptr) << path;
    *entry = bytes;
}

// A single-quoted string holding a double quote, then 200,000 levels.
juce::MemoryBlock hiddenNesting()
{
    return bytesOf ("{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000));
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

class BackupImport : public ExportedProfileTest
{
protected:
    double progress = 0.5;
    juce::StringArray stages;

    bool build (const juce::File& package, BackupBundlePackage::ImportPlan& plan, const CancelToken& cancel = {})
    {
        stages.clear();
        return BackupBundlePackage::buildImportPlan (package, stagingRoot, plan, error, &progress, cancel,
                                                     [this] (const juce::String& text) { stages.add (text); });
    }
};

TEST_F (BackupImport, VerifiedBundleIsStagedWithItsDescription)
{
    EXPECT_EQ (backupImportStagingRoot(), appDataFolder().getChildFile ("staging/backup-import"));

    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (build (bundle, plan)) << error;
    EXPECT_EQ (progress, 1.0);
    EXPECT_EQ (stages, juce::StringArray ({ "Verifying backup package...", "Staging backup contents..." }));
    EXPECT_TRUE (plan.verified);
    EXPECT_EQ (plan.packageFile, bundle);
    EXPECT_EQ (plan.stagingFolder.getParentDirectory(), stagingRoot);
    EXPECT_TRUE (plan.stagingFolder.getFileName().startsWith ("backup-import-"));

    const auto& s = plan.summary;
    EXPECT_EQ (s.backupName, "Nightly");
    EXPECT_EQ (s.setCount, 2);
    EXPECT_EQ (s.skippedSetCount, 1);
    EXPECT_EQ (s.cartCount, 9);
    EXPECT_EQ (s.assignedCartCount, 5);
    EXPECT_EQ (s.mediaFileCount, 3);
    EXPECT_EQ (s.optimisationCacheFileCount, 2);
    EXPECT_EQ (s.settingsKeyCount, 4);
    EXPECT_TRUE (s.mediaDatabaseIncluded && plan.mediaDatabaseStaged);
    EXPECT_EQ (plan.stagedMediaDatabase, plan.stagingFolder.getChildFile ("library/media.db"));

    ASSERT_EQ (plan.sets.size(), 2u);
    EXPECT_EQ (plan.sets[1].archivePath, "sets/002-show.plinova");
    EXPECT_EQ (plan.sets[1].stableSetId, "set-b");
    EXPECT_EQ (plan.sets[1].contentFingerprint, "fp2:b");
    EXPECT_TRUE (plan.sets[1].sourcePath.endsWith ("shows/b/Show.plinova"));
    EXPECT_EQ (plan.sets[1].sizeBytes, plan.sets[1].stagedFile.getSize());
    EXPECT_EQ (plan.mediaFiles.size(), 3u);
    EXPECT_EQ (plan.optimisationCacheFiles.size(), 2u);
    EXPECT_EQ (plan.settings["HOTKEY.MODE"], "custom") << "settings keys compare without case";
    EXPECT_FALSE (plan.settings.containsKey ("bus.2.gain"));

    const auto staged = filesBelow (plan.stagingFolder);
    for (const auto* path : { "backup/backup.json", "library/media.db", "sets/001-show.plinova",
                              "library/uploads/media/sub/three.wav", "cache/optimisation/.hidden.opt",
                              "settings/app-settings.json" })
        EXPECT_TRUE (staged.contains (path)) << path;
    EXPECT_FALSE (staged.contains ("manifest.json")) << "only what a restore needs is staged";
    EXPECT_EQ (plan.mediaFiles[0].stagedFile.loadFileAsString(),
               "audio " + plan.mediaFiles[0].archivePath.fromLastOccurrenceOf ("media/", false, false));

    EXPECT_EQ (plan.stagedFileFor ("../escape"), juce::File());
    const auto firstFolder = plan.stagingFolder;
    ASSERT_TRUE (build (bundle, plan)) << error;
    EXPECT_FALSE (firstFolder.exists()) << "building again discards the earlier staging";
    plan.discardStaging();
    plan.discardStaging();
    EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray());
}

TEST_F (BackupImport, BadBundlesAreRefusedAndLeaveNoStaging)
{
    const auto original = unpackBundle (bundle);
    struct Case
    {
        const char* what;
        std::function<void (CraftedBundle&)> mutate;
        juce::String expected;
        bool prefixOnly = false; // the error starts with `expected` and names the flipped file
    };
    const auto mediaDatabaseWithoutAssets = [this]
    {
        makeMediaDatabase (temp.file ("foreign.db"), false);
        return fileBytes (temp.file ("foreign.db"));
    };
    const Case cases[] = {
        { "version 2", [] (CraftedBundle& b) { editJsonEntry (b, "manifest.json", "package_format_version", "2"); },
          "This backup was created by a newer Plinova package format." },
        { "Set package", [] (CraftedBundle& b) { editJsonEntry (b, "manifest.json", "package_type", "plinova.package.set"); },
          "This package type is not a Plinova Backup Package." },
        { "descriptor of another type",
          [] (CraftedBundle& b) { editJsonEntry (b, "backup/backup.json", "package_type", "plinova.package.set"); },
          "This package type is not a Plinova Backup Package." },
        { "no manifest",
          [] (CraftedBundle& b)
          { b.entries.erase (std::find_if (b.entries.begin(), b.entries.end(), [] (auto& e) { return e.first == "manifest.json"; })); },
          "Backup package checksum manifest is missing required entry: manifest.json" },
        { "descriptor not listed", [] (CraftedBundle& b) { b.leftOutOfChecksums.add ("backup/backup.json"); },
          "Backup package checksum manifest is missing required entry: backup/backup.json" },
        { "flipped media byte",
          [] (CraftedBundle& b)
          {
              auto* bytes = b.find ("library/uploads/media/two.wav");
              ASSERT_NE (bytes, nullptr);
              b.checksumBytesOverride["library/uploads/media/two.wav"] = *bytes;
              (*bytes)[2] ^= 0x01;
          },
          "Backup package integrity verification failed: 1 file(s) failed checksum mismatched=library/uploads/media/two.wav" },
        { "Set row outside sets/",
          [] (CraftedBundle& b)
          {
              auto* bytes = b.find ("backup/backup.json");
              ASSERT_NE (bytes, nullptr);
              *bytes = bytesOf (bytes->toString().replace ("\"path\": \"sets/001-show.plinova\"", "\"path\": \"library/media.db\""));
          },
          "Backup restore descriptor contains an unexpected entry path: library/media.db" },
        { "Set rows repeated",
          [] (CraftedBundle& b)
          {
              auto* bytes = b.find ("backup/backup.json");
              ASSERT_NE (bytes, nullptr);
              auto descriptor = juce::JSON::parse (bytes->toString());
              auto* sets = descriptor["sets"].getArray();
              ASSERT_NE (sets, nullptr);
              const auto once = *sets;
              for (int copy = 0; copy < 3; ++copy)
                  sets->addArray (once);
              *bytes = bytesOf (juce::JSON::toString (descriptor, true));
          },
          "Backup restore descriptor names the entry sets/001-show.plinova more than once." },
        { "Set that is not SQLite", [] (CraftedBundle& b) { replaceEntry (b, "sets/002-show.plinova", bytesOf ("just text")); },
          "Backup Set database is invalid: Set database is not a readable SQLite database. (sets/002-show.plinova)" },
        { "media.db without media_assets",
          [&] (CraftedBundle& b) { replaceEntry (b, "library/media.db", mediaDatabaseWithoutAssets()); },
          "Backup media database is invalid: media.db is missing the media_assets table." },
        { "settings key bus.2.gain",
          [] (CraftedBundle& b)
          { replaceEntry (b, "settings/app-settings.json", bytesOf (R"({"values": {"hotkey.mode": "x", "bus.2.gain": "0.5"}})")); },
          "Backup settings payload contains an unsupported key: bus.2.gain" },
        { "manifest nested behind a quote", [] (CraftedBundle& b) { replaceEntry (b, "manifest.json", hiddenNesting()); },
          "This backup package appears incomplete or damaged." },
        { "descriptor nested behind a quote", [] (CraftedBundle& b) { replaceEntry (b, "backup/backup.json", hiddenNesting()); },
          "This backup package restore descriptor is damaged." },
        { "settings nested behind a quote",
          [] (CraftedBundle& b) { replaceEntry (b, "settings/app-settings.json", hiddenNesting()); },
          "Backup settings payload is damaged." },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        auto crafted = original;
        c.mutate (crafted);
        const auto bad = temp.file ("bad/" + juce::String (++n) + ".plinovapkg");
        crafted.writeTo (bad);
        BackupBundlePackage::ImportPlan plan;
        EXPECT_FALSE (build (bad, plan)) << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
        EXPECT_EQ (plan.stagingFolder, juce::File()) << c.what;
        EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray()) << c.what;
    }
}

TEST_F (BackupImport, ManifestFlagsDecideWhatIsStaged)
{
    auto crafted = unpackBundle (bundle);
    editJsonEntry (crafted, "manifest.json", "media_db_included", false);
    editJsonEntry (crafted, "manifest.json", "settings_key_count", 0);
    const auto edited = temp.file ("edited.plinovapkg");
    crafted.writeTo (edited);

    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (build (edited, plan)) << error;
    EXPECT_FALSE (plan.mediaDatabaseStaged);
    EXPECT_EQ (plan.stagedMediaDatabase, juce::File());
    EXPECT_EQ (plan.settings.size(), 0);
    const auto staged = filesBelow (plan.stagingFolder);
    EXPECT_FALSE (staged.contains ("library/media.db"));
    EXPECT_FALSE (staged.contains ("settings/app-settings.json"));
    plan.discardStaging();
}

TEST_F (BackupImport, CancelWhileExtractingRemovesEverything)
{
    FixtureProfile profile (temp.file ("big profile"));
    writeText (profile.inventory.mediaUploadsFolder.getChildFile ("big.wav"), juce::String::repeatedString ("b", 3 << 20));
    const auto bigBundle = temp.file ("out/Big.plinovapkg");
    ASSERT_TRUE (exportForTest (profile.inventory, bigBundle, error)) << error;

    // Cancels once part of the big file has been written into the staging folder.
    auto seen = std::make_shared<bool> (false);
    const CancelToken cancel ([this, seen]
    {
        for (const auto& entry : juce::RangedDirectoryIterator (stagingRoot, true, "big.wav"))
            *seen = *seen || entry.getFileSize() > 0;
        return *seen;
    });
    BackupBundlePackage::ImportPlan plan;
    EXPECT_FALSE (build (bigBundle, plan, cancel));
    EXPECT_EQ (error, "Backup import canceled");
    EXPECT_EQ (progress, 0.0);
    EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray());
}
} // namespace plinova::test

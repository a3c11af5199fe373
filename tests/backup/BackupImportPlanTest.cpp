/*
 * Exercises the reading side of a backup: buildImportPlan checks a bundle, unpacks what a restore
 * needs into a new folder below the staging root, and fills a plan that describes it. Bad bundles
 * are made by unpacking a good one into memory, changing an entry and writing it out again. A
 * refused bundle must give an exact reason, leave the plan without a staging folder and leave no
 * files below the root. A plan that was built keeps its staged files until discardStaging is
 * called. Other tests cover size bounds, cancelling, links, a folder swapped during the work and a
 * full drive.
 */
#include "backup/BackupTestSupport.h"
#include "common/ArchiveNameBytes.h"
#include "common/FolderSwap.h"

#include "packages/PackageArchiveReader.h"
#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova::test
{
namespace
{
// Swaps the content of an entry that must already exist. A failed ASSERT returns from this helper
// only, so the caller goes on with the entry unchanged.
void replaceEntry (CraftedBundle& bundle, const juce::String& path, const juce::MemoryBlock& bytes)
{
    auto* entry = bundle.find (path);
    ASSERT_NE (entry, nullptr) << path;
    *entry = bytes;
}

// A single-quoted string holding a double quote, then 200,000 levels.
juce::MemoryBlock hiddenNesting()
{
    // JUCE's JSON parser accepts single-quoted strings. A depth check that knows only double
    // quotes would see a string begin inside '"' and miss the brackets after it, leaving the
    // parser to recurse through them.
    return bytesOf ("{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000));
}

// A settings payload whose device state is `state`, beside a plain value.
juce::String payloadWithDeviceState (const juce::String& state)
{
    // Going through the real encoder keeps the JSON well formed whatever quotes the state holds,
    // so a refusal is about the state itself.
    juce::StringPairArray values;
    values.set ("hotkey.mode", "x");
    values.set ("audioDeviceState", state);
    return BackupBundlePackage::encodeSettingsPayload (values);
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

// Adds the import call to the exported profile. The error, progress and stages are shared by the
// calls in a test, and the next build overwrites them, so they have to be checked or copied before
// it.
class BackupImport : public ExportedProfileTest
{
protected:
    // Starts between the two ends, so that 1.0 after success and 0.0 after a cancel both prove a
    // write.
    double progress = 0.5;
    juce::StringArray stages;

    // Stages into the fixture's root and records the stage texts in order. A test that passes no
    // limits gets those of bundleLimits().
    bool build (const juce::File& package, BackupBundlePackage::ImportPlan& plan, const CancelToken& cancel = {},
                const BundleLimits& limits = bundleLimits())
    {
        // One test may build several times; without this the texts of earlier calls would add up.
        stages.clear();
        return BackupBundlePackage::buildImportPlan (package, stagingRoot, plan, error, &progress, cancel,
                                                     [this] (const juce::String& text) { stages.add (text); }, limits);
    }

    // A profile with one upload of `bytes` bytes, exported.
    juce::File bundleWithUploadOf (int bytes)
    {
        FixtureProfile profile (temp.file ("big profile"));
        writeText (profile.inventory.mediaUploadsFolder.getChildFile ("big.wav"), juce::String::repeatedString ("b", bytes));
        const auto bigBundle = temp.file ("out/Big.plinovapkg");
        // ASSERT cannot be used in a function that returns a value, so a failed export is recorded
        // and the path is returned all the same.
        EXPECT_TRUE (exportForTest (profile.inventory, bigBundle, error)) << error;
        return bigBundle;
    }
};

// Walks through a good bundle once: the plan's summary, its lists, the files on disk, and then
// rebuilding and discarding.
TEST_F (BackupImport, VerifiedBundleIsStagedWithItsDescription)
{
    // This is the default root of the application. The tests below stage into the fixture's own
    // root instead.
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
    // The skipped Set appears only in this count; plan.sets holds just the two that were staged.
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
    // The same key is refused when a bundle does carry it, as a case in the next test shows.
    EXPECT_FALSE (plan.settings.containsKey ("bus.2.gain"));

    const auto staged = filesBelow (plan.stagingFolder);
    for (const auto* path : { "backup/backup.json", "library/media.db", "sets/001-show.plinova",
                              "library/uploads/media/sub/three.wav", "cache/optimisation/audio/b.pcm",
                              "settings/app-settings.json" })
        EXPECT_TRUE (staged.contains (path)) << path;
    EXPECT_FALSE (staged.contains ("manifest.json")) << "only what a restore needs is staged";
    // Each upload's text repeats its path below media/, so sub/three.wav would hold "audio
    // sub/three.wav". A match shows that the bytes landed under the right name.
    EXPECT_EQ (plan.mediaFiles[0].stagedFile.loadFileAsString(),
               "audio " + plan.mediaFiles[0].archivePath.fromLastOccurrenceOf ("media/", false, false));

    // A path that climbs out of the staging folder gives an empty file, not a place outside it.
    EXPECT_EQ (plan.stagedFileFor ("../escape"), juce::File());
    const auto firstFolder = plan.stagingFolder;
    // Uses the same plan again, which still owns the first staging folder.
    ASSERT_TRUE (build (bundle, plan)) << error;
    EXPECT_FALSE (firstFolder.exists()) << "building again discards the earlier staging";
    plan.discardStaging();
    // Discarding a second time must do no harm.
    plan.discardStaging();
    EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray());
}

// Each case breaks one thing in a good bundle, so the message can be traced to that change. The
// order of the checks matters where a bundle could fail more than one of them.
TEST_F (BackupImport, BadBundlesAreRefusedAndLeaveNoStaging)
{
    // Unpacked once and copied for each case, so that no change carries over into the next.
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
              // The checksum list is made from these bytes, while the archive gets the changed
              // ones. The copy has to be taken before the flip, or both would agree and the bundle
              // would verify.
              b.checksumBytesOverride["library/uploads/media/two.wav"] = *bytes;
              (*bytes)[2] ^= 0x01;
          },
          "Backup package integrity verification failed: 1 file(s) failed checksum mismatched=library/uploads/media/two.wav" },
        { "Set row outside sets/",
          [] (CraftedBundle& b)
          {
              // library/media.db is a real entry with a good checksum, so only the rule that Set
              // rows stay below sets/ can refuse it. The replacement needs the exact spacing of
              // the JSON text; without a match the bundle would stay good and the case would fail.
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
              // A copy taken before the array grows. Two rows plus three times two makes eight, so
              // each Set is named four times and the first repeated path is reported.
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
        { "device state nested 50,000 deep",
          [] (CraftedBundle& b)
          {
              // The tags are balanced, so depth is the only fault. The text is 50000 * 3 + 50000 *
              // 4 + 27 = 350027 bytes, below the 1048576 limit on device state, so the size check
              // does not get in first.
              replaceEntry (b, "settings/app-settings.json",
                            bytesOf (payloadWithDeviceState ("<DEVICESETUP>" + juce::String::repeatedString ("<a>", 50000)
                                                             + juce::String::repeatedString ("</a>", 50000) + "</DEVICESETUP>")));
          },
          "Backup settings payload holds a value of audioDeviceState that cannot be used: XML nested deeper than 8 levels" },
        { "device state with text before an element",
          [] (CraftedBundle& b)
          {
              // Only three levels deep, so it is refused for the stray "x" and not for its
              // nesting.
              replaceEntry (b, "settings/app-settings.json",
                            bytesOf (payloadWithDeviceState ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:9,9\" "
                                                             "audioInputDeviceName=\"\">x<a><b/></a></DEVICESETUP>")));
          },
          "Backup settings payload holds a value of audioDeviceState that cannot be used: text in a device state" },
        { "settings value past the settings file",
          [] (CraftedBundle& b)
          {
              // Each ampersand is one byte here but five as "&amp;" in the settings file: 16776900
              // * 5 = 83884500, and 42 bytes around it make the 83884542 of the message. The value
              // fits as it arrives and is too large only once written.
              replaceEntry (b, "settings/app-settings.json",
                            bytesOf ("{\"values\": {\"preview.playlist\": \"" + juce::String::repeatedString ("&", 16776900) + "\"}}"));
          },
          "Backup settings payload holds a value of preview.playlist too large to save: it would take 83884542 bytes of the "
          "settings file, which is read within 67108864." },
        { "device state of 300,000 attribute names",
          [] (CraftedBundle& b)
          {
              // An attribute takes five characters plus the digits of its number. That is 1500000
              // + 1688890 bytes, and 14 more for the element around them give the 3188904 in the
              // message.
              juce::MemoryOutputStream state;
              state << "<DEVICESETUP";
              for (int i = 0; i < 300000; ++i)
                  state << " n" << i << "=''";
              state << "/>";
              replaceEntry (b, "settings/app-settings.json", bytesOf (payloadWithDeviceState (state.toString())));
          },
          "Backup settings payload holds a value of audioDeviceState that cannot be used: XML text of 3188904 bytes exceeds the "
          "limit of 1048576" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The ASSERTs in a mutation leave only that lambda, so a mutation that failed would go on
        // with the bundle unchanged and be caught by the checks below.
        auto crafted = original;
        c.mutate (crafted);
        const auto bad = temp.file ("bad/" + juce::String (++n) + ".plinovapkg");
        crafted.writeTo (bad);
        BackupBundlePackage::ImportPlan plan;
        EXPECT_FALSE (build (bad, plan)) << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
        EXPECT_EQ (plan.stagingFolder, juce::File()) << c.what;
        // Counts files at any depth, so a half-written staging folder would show here.
        EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray()) << c.what;
    }
}

// A bundle with one more entry, named in overlong forms: refused with the
// entry's position before anything is staged.
TEST_F (BackupImport, AnEntryNamedInOverlongFormsIsRefusedWithItsPosition)
{
    auto crafted = unpackBundle (bundle);
    // The entry goes in under an ordinary name first; giveOverlongEntryName then works on the
    // finished archive file.
    crafted.add (overlongEntryStandIn(), juce::String ("RIFF"));
    const auto bad = temp.file ("bad/overlong.plinovapkg");
    crafted.writeTo (bad);
    ASSERT_TRUE (giveOverlongEntryName (bad));
    BackupBundlePackage::ImportPlan plan;
    EXPECT_FALSE (build (bad, plan));
    // Positions count from zero, and the added entry is the last in the list, so its position is
    // the size less one.
    EXPECT_EQ (error, "Backup package integrity verification failed: Package archive is damaged: the name of entry "
                          + juce::String ((int) crafted.entries.size() - 1) + " is not UTF-8 text");
    EXPECT_EQ (plan.stagingFolder, juce::File());
    EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray());
}

// The database and the settings are still in the bundle and still pass verification. What the
// manifest says about them is enough to keep them out of the staging folder and the plan.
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
    // 3 MiB, so that a part of the file can be seen on disk before it is complete.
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
    // A cancel puts the progress back to zero and does not leave it where it stopped.
    EXPECT_EQ (progress, 0.0);
    EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray());
}

// A bundle is held to the bounds of a package by the sizes its entries
// declare, before it is verified or anything is staged: the largest file, and
// the free space of the staging root's drive with room to spare (the free
// space is given here, as the drive would report it).
TEST_F (BackupImport, ABundleBeyondThePackageBoundsIsRefusedBeforeAnythingIsStaged)
{
    const auto bigBundle = bundleWithUploadOf (1 << 20);
    PackageArchiveReader archive;
    juce::String reason;
    ASSERT_EQ (archive.open (bigBundle, reason), PackageArchiveReader::OpenResult::ok) << reason;
    juce::int64 declared = 0, largest = 0;
    packageRead::measureDeclaredSizes (archive, declared, largest);
    // Makes sure the upload is the largest entry, since the file-size case below depends on it.
    ASSERT_EQ (largest, 1 << 20);
    // Unpacked on a drive of 4 KiB blocks, each file and folder takes whole blocks.
    const auto unpacked = measureBundle (archive, 4096).totalBytes;
    EXPECT_GT (unpacked, declared);

    juce::File askedAbout;
    // Makes a function that reports a fixed amount of free space and notes which folder it was
    // asked about. It holds askedAbout by reference, so that variable has to outlive the limits.
    const auto freeSpace = [&askedAbout] (juce::int64 bytes)
    {
        return [&askedAbout, bytes] (const juce::File& folder)
        {
            askedAbout = folder;
            return bytes;
        };
    };
    // The messages give sizes in JUCE's own wording, so the expected texts are built with the same
    // call.
    const auto mb = [] (juce::int64 bytes) { return juce::File::descriptionOfSizeInBytes (bytes); };
    auto smallFiles = bundleLimits(), smallDrive = bundleLimits(), nearlyFullDrive = bundleLimits(),
                  roomyDrive = bundleLimits();
    // 524288 bytes, half the size of the upload.
    smallFiles.maxEntryBytes = 512 << 10;
    smallDrive.freeBytesOf = freeSpace (declared / 2);
    // One MiB more than declared is enough to unpack the bundle but far below the 256 MB that must
    // stay free.
    nearlyFullDrive.freeBytesOf = freeSpace (declared + (1 << 20));
    // The cast comes before the shift because 1 << 40 does not fit in an int. The result is 1 TiB.
    roomyDrive.freeBytesOf = freeSpace (juce::int64 (1) << 40);
    // A fixed block size in each of the limits keeps the expected totals the same whatever drive
    // the test runs on.
    for (auto* drive : { &smallFiles, &smallDrive, &nearlyFullDrive, &roomyDrive })
        drive->blockBytesOf = [] (const juce::File&) { return juce::int64 (4096); };
    // The rows refer to the limits above and do not copy them, so those have to stay alive through
    // the loop.
    const struct
    {
        const char* what;
        const BundleLimits& limits;
        juce::String refusal;
    } cases[] = {
        { "a file larger than a package may carry", smallFiles,
          "This package holds a file of 1.0 MB, more than the 512.0 KB a packaged file may have." },
        { "more than the drive holds", smallDrive,
          "This package would unpack to " + mb (unpacked) + ", more than the " + mb (declared / 2)
              + " free on the drive it unpacks to." },
        { "fits, but fills the drive", nearlyFullDrive,
          "This package would unpack to " + mb (unpacked) + " and leave less than 256.0 MB free on the drive it "
              "unpacks to (" + mb (declared + (1 << 20)) + " free now)." },
    };
    for (const auto& c : cases)
    {
        BackupBundlePackage::ImportPlan plan;
        askedAbout = juce::File();
        EXPECT_FALSE (build (bigBundle, plan, {}, c.limits)) << c.what;
        EXPECT_EQ (error, c.refusal) << c.what;
        // The first stage text comes with verification, so an empty list shows that the sizes were
        // checked before it.
        EXPECT_EQ (stages, juce::StringArray()) << c.what << ": refused before it is verified";
        EXPECT_EQ (plan.stagingFolder, juce::File()) << c.what;
        EXPECT_EQ (filesBelow (stagingRoot), juce::StringArray()) << c.what;
        // The staging root may not exist yet, so a question about a folder above it counts too.
        // Limits without a free-space function have no folder to check.
        if (c.limits.freeBytesOf)
            EXPECT_TRUE (stagingRoot == askedAbout || stagingRoot.isAChildOf (askedAbout))
                << c.what << ": asked about " << askedAbout.getFullPathName();
    }

    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (build (bigBundle, plan, {}, roomyDrive)) << error;
    // The three uploads of the profile and big.wav.
    EXPECT_EQ (plan.mediaFiles.size(), 4u);
    plan.discardStaging();
}

// The export and the restore hold a bundle to one rule: with any bound the
// restore keeps, the export refuses up front with the very reason the
// restore gives for the bundle written without it, and leaves nothing.
TEST_F (BackupImport, ExportAndRestoreShareOneSizeRule)
{
    FixtureProfile profile (temp.file ("rule profile"));
    writeText (profile.inventory.mediaUploadsFolder.getChildFile ("big.wav"), juce::String::repeatedString ("b", 1 << 20));
    const auto bigBundle = temp.file ("out/Rule.plinovapkg");
    ASSERT_TRUE (exportForTest (profile.inventory, bigBundle, error)) << error;
    // In a folder of its own, so the check for leftovers does not count the bundle written above.
    const auto destination = temp.file ("refused/Big.plinovapkg");

    auto smallFiles = bundleLimits(), smallTotal = bundleLimits(), shortFileList = bundleLimits(),
         shortChecksumList = bundleLimits();
    smallFiles.maxEntryBytes = 512 << 10;
    // Exactly the size of the upload, so the other entries are what take the total over the bound.
    smallTotal.maxTotalBytes = 1 << 20;
    // 100 bytes is too short for the file list of this bundle, and likewise for the checksum list
    // below. Neither case depends on the size of the upload.
    shortFileList.maxDescriptorBytes = 100;
    shortChecksumList.maxChecksumListBytes = 100;
    const struct
    {
        const char* what;
        const BundleLimits& limits;
    } cases[] = {
        { "a file over the bound", smallFiles },
        { "a total over the bound", smallTotal },
        { "a file list over the bound", shortFileList },
        { "a checksum list over the bound", shortChecksumList },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BackupBundlePackage::ImportPlan plan;
        EXPECT_FALSE (build (bigBundle, plan, {}, c.limits));
        // Copied at once, because error belongs to the fixture and the next build writes over it.
        const auto restoreRefusal = error;
        EXPECT_TRUE (restoreRefusal.isNotEmpty());

        BackupBundlePackage::ExportResult result;
        juce::String exportRefusal;
        // Exports the same profile under the same limits. A reason worded differently on either
        // side would fail the comparison below.
        EXPECT_FALSE (BackupBundlePackage::exportBundle (destination, profile.inventory, {}, result, exportRefusal,
                                                         nullptr, {}, {}, c.limits));
        EXPECT_EQ (exportRefusal, restoreRefusal);
        EXPECT_EQ (filesBelow (destination.getParentDirectory()), juce::StringArray());
    }
}

// A staging root left empty goes with the last staging folder in it, after a
// restore, a discarded preview or a refused bundle alike.
TEST_F (BackupImport, NoEmptyStagingRootStaysBehind)
{
    // Two plans share one root, each with its own folder in it. The first discard must not take
    // the root away from the second.
    BackupBundlePackage::ImportPlan first, second;
    ASSERT_TRUE (build (bundle, first)) << error;
    ASSERT_TRUE (build (bundle, second)) << error;
    first.discardStaging();
    EXPECT_TRUE (stagingRoot.isDirectory()) << "another import is still staged";
    second.discardStaging();
    EXPECT_FALSE (stagingRoot.exists());

    auto crafted = unpackBundle (bundle);
    // Zeros keep the entry's length but remove the SQLite header, so what comes out is no
    // database.
    crafted.find ("library/media.db")->fillWith (0);
    const auto damaged = temp.file ("out/Damaged.plinovapkg");
    crafted.writeTo (damaged);
    BackupBundlePackage::ImportPlan refused;
    EXPECT_FALSE (build (damaged, refused));
    // Here the whole root has to be gone, which is stricter than having no files below it.
    EXPECT_FALSE (stagingRoot.exists()) << error;
}

// The staging folder, or the staging root in it, a link to another place:
// the bundle is refused before anything is staged, with the link named, and
// the other place is left as it was.
TEST_F (BackupImport, NothingIsStagedThroughALink)
{
    const auto elsewhere = temp.file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    // First the parent of the staging root is the link, then the root itself, so a check of the
    // last folder alone would not do.
    for (const juce::String linked : { "staging", "staging/backup-import" })
    {
        SCOPED_TRACE (linked);
        // Clears the link of the round before. JUCE removes a symbolic link itself here and does
        // not follow it, so the folder it points to stays.
        ASSERT_TRUE (temp.file ("staging").deleteRecursively());
        const auto link = temp.file (linked);
        // In the second round this makes a real staging folder to hold the link; in the first the
        // parent is already there.
        ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

        BackupBundlePackage::ImportPlan plan;
        EXPECT_FALSE (build (bundle, plan));
        // The message names the link itself, which in the first round is a folder above the
        // staging root.
        EXPECT_EQ (error, "Could not create backup import staging folder: " + link.getFullPathName() + " is a symbolic link");
        EXPECT_EQ (plan.stagingFolder, juce::File());
        // Folders count as well, so even an empty staging folder made through the link would be
        // noticed.
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// The new staging folder swapped for a link to another place once it is
// made and opened: everything is staged and read back through the folder
// that was made, nothing lands in the other place, and the plan, whose
// folder its path no longer names, fails and takes its staged files along.
TEST_F (BackupImport, AStagingFolderSwappedForALinkAsItAppearsTakesNothingElsewhere)
{
    const auto elsewhere = temp.file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    BackupBundlePackage::ImportPlan plan;
    {
        // Lives only in this block, so the second build further down runs without a swap.
        const SwapFolderOnceOpened swap (
            [this] (const juce::File& opened) {
                // Picks the new import folder itself, not the root or a folder inside the staging.
                return opened.getParentDirectory() == stagingRoot && opened.getFileName().startsWith ("backup-import-");
            },
            elsewhere);
        EXPECT_FALSE (build (bundle, plan));
        // Without a swap the checks that follow would prove nothing about it.
        ASSERT_NE (swap.moved(), juce::File()) << "the staging folder was swapped";
        EXPECT_EQ (error, "Backup import staging folder " + swap.swapped().getFullPathName()
                              + " was moved or replaced while the bundle was staged.");
        // The folder that was made now lies at the moved path. Its files have to be removed there,
        // since its old path leads to the link.
        EXPECT_EQ (filesBelow (swap.moved()), juce::StringArray()) << "the staged files went with the plan";
    }
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (plan.stagingFolder, juce::File());

    // Nothing of it stays in the way of the next import.
    ASSERT_TRUE (build (bundle, plan)) << error;
    EXPECT_EQ (plan.sets.size(), 2u);
    plan.discardStaging();
}

// A drive that fills while a bundle is staged (here a private 256 KiB
// tmpfs, in a process of its own): the failure names the full drive as its
// cause and leaves no staging behind.
TEST_F (BackupImport, AFullDriveIsNamedAsTheCauseOfAFailedStagingWrite)
{
    // Whether this machine lets a process mount a tmpfs in a mount namespace
    // of its own (the child does nothing but system calls).
    const pid_t probe = fork();
    ASSERT_GE (probe, 0);
    if (probe == 0)
    {
        // Marking the mounts private keeps the new tmpfs from spreading back to the rest of the
        // machine.
        const bool mounted = unshare (CLONE_NEWNS) == 0
                             && mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                             && mount ("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0;
        // _exit ends the child without running exit handlers or destructors, which would otherwise
        // act on the parent's temporary folder.
        _exit (mounted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (waitpid (probe, &status, 0), probe);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        GTEST_SKIP() << "this machine does not let a process mount a tmpfs of its own";

    // Written before the small drive is mounted and outside it. At 1 MiB its upload cannot fit
    // into 256 KiB.
    const auto bigBundle = bundleWithUploadOf (1 << 20);
    const auto drive = temp.file ("small drive");
    ASSERT_TRUE (drive.createDirectory());
    // In this style the child starts the test program anew and runs this test up to the statement
    // below, so it does not inherit the threads of a running process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The child reports by exit code: 2 if the mount failed, 1 if the import gave the wrong
    // outcome, 0 if it failed with the expected reason and left no files. Free space is given as 1
    // TiB, so the size check passes and the failure comes from the write itself. The reason also
    // goes to stderr, where the last argument looks for it.
    EXPECT_EXIT (
        {
            if (unshare (CLONE_NEWNS) != 0 || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount ("tmpfs", drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0)
                _exit (2);
            // The drive had room when the bundle was measured.
            auto limits = bundleLimits();
            limits.freeBytesOf = [] (const juce::File&) { return juce::int64 (1) << 40; };
            BackupBundlePackage::ImportPlan plan;
            juce::String failure;
            const auto root = drive.getChildFile ("staging/backup-import");
            const bool built = BackupBundlePackage::buildImportPlan (bigBundle, root, plan, failure, nullptr, {}, {},
                                                                     limits);
            std::fprintf (stderr, "%s\n", failure.toRawUTF8());
            const bool named = failure.startsWith ("Could not write backup import staging file: " + root.getFullPathName())
                               && failure.endsWith (": the drive it is on is full.");
            _exit (! built && named && filesBelow (root).isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "the drive it is on is full");
}

// The names a restore gives its Sets are kept as a name typed in Save As:
// without control or bidirectional formatting characters, trimmed.
TEST_F (BackupImport, RestoredSetNamesAreCleaned)
{
    auto crafted = unpackBundle (bundle);
    auto* bytes = crafted.find ("backup/backup.json");
    ASSERT_NE (bytes, nullptr);
    auto descriptor = juce::JSON::parse (bytes->toString());
    auto* sets = descriptor["sets"].getArray();
    ASSERT_NE (sets, nullptr);
    // The first row is edited and the second left alone, so both have to be there.
    ASSERT_EQ (sets->size(), 2);
    // A hex escape takes in as many hex digits as follow it, so each one here ends at a character
    // that is not a hex digit. The control byte stands before the space inside the name, so
    // removing it leaves "Show Night" with one space.
    const auto hostile = juce::String::fromUTF8 ("\xe2\x80\xae\t  Show\x07 Night\xe2\x81\xa6\n");
    sets->getReference (0).getDynamicObject()->setProperty ("display_name", hostile);
    *bytes = bytesOf (juce::JSON::toString (descriptor, true));
    const auto edited = temp.file ("names.plinovapkg");
    crafted.writeTo (edited);

    BackupBundlePackage::ImportPlan plan;
    ASSERT_TRUE (build (edited, plan)) << error;
    ASSERT_EQ (plan.sets.size(), 2u);
    EXPECT_EQ (plan.sets[0].displayName, "Show Night");
    // A name that needs no cleaning comes through unchanged.
    EXPECT_EQ (plan.sets[1].displayName, "Show");
    plan.discardStaging();
}
} // namespace plinova::test

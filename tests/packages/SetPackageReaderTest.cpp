/*
 * Builds small packages on disk and checks what the reader makes of them: accepted versions and
 * types, media counts, integrity state, file references, routes, and the error when a package is
 * refused. A hand-made SQLite Set goes from makeSetData() into baseEntries(), then through
 * writePackage() into one package file, which plan() reads back. A test therefore has to change
 * setData or the entries before it writes. The last test uses no package and hands route summaries
 * straight to the audit.
 */
#include "common/TestSupport.h"
#include "PackageFixtures.h"
#include "engine/BusRouting.h"
#include "model/SQLiteDatabase.h"
#include "packages/ImportRoutingSummary.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "packages/PackageValidationReport.h"
#include "packages/RoutingCompatReport.h"
#include "packages/SetPackage.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// A small Set database made by hand, so a case can drop the columns older
// Set files lack.
juce::MemoryBlock makeSetData (const juce::File& scratch, bool withAssetColumn, bool withRoutingMode)
{
    // A test may call this again with the same path, as the references test does after the fixture
    // has. A file left from the first call would make CREATE TABLE fail.
    scratch.deleteFile();
    {
        // The connection lives in its own block, so it is gone before the file is read as plain
        // bytes below.
        SQLiteDatabase db;
        EXPECT_TRUE (db.open (scratch));
        juce::String script =
            "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE set_settings_kv (set_id TEXT, key TEXT, value TEXT);"
            "INSERT INTO set_settings_kv VALUES ('main', 'routing.default_output_bus', '3');"
            "INSERT INTO set_settings_kv VALUES ('main', 'routing.default_cue_to_headphones', '1');";
        // INSERT names no columns, so an optional column and its value hang on the same flag. The
        // rows are out of order on purpose: Bank 2 goes in before Bank 1. Cart 3 has no file path
        // and cart 4 names Bank 9, which has no row, so both edge cases are in each Set made here.
        script << "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT, "
               << (withRoutingMode ? "default_routing_mode INTEGER, " : "")
               << "default_output_bus INTEGER, default_cue_to_headphones INTEGER);"
               << "INSERT INTO banks VALUES (2, 'Music', " << (withRoutingMode ? "0, " : "") << "4, 0);"
               << "INSERT INTO banks VALUES (1, 'Sfx', " << (withRoutingMode ? "1, " : "") << "2, 1);"
               << "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER, slot INTEGER, name TEXT, file_path TEXT, "
               << (withAssetColumn ? "media_asset_id TEXT, " : "")
               << "output_bus INTEGER, routing_mode INTEGER, cue_to_headphones INTEGER);"
               << "INSERT INTO carts VALUES (1, 2, 0, 'Song', '/m/song.wav', " << (withAssetColumn ? "'media_a', " : "") << "0, 0, 0);"
               << "INSERT INTO carts VALUES (2, 1, 1, 'Boom', '/m/boom.wav', " << (withAssetColumn ? "'', " : "") << "7, 1, 1);"
               << "INSERT INTO carts VALUES (3, 1, 0, 'Empty', '', " << (withAssetColumn ? "'', " : "") << "0, 0, 0);"
               << "INSERT INTO carts VALUES (4, 9, 0, 'Orphan', '/m/orphan.wav', " << (withAssetColumn ? "'', " : "") << "0, 0, 0);"
               << "PRAGMA wal_checkpoint(TRUNCATE);";
        // The script ends with a checkpoint because loadFileAsData() reads the main file alone. In
        // WAL mode, rows still waiting in the side file would be missing from the package.
        EXPECT_TRUE (db.exec (script)) << db.lastErrorMessage();
    }
    juce::MemoryBlock data;
    scratch.loadFileAsData (data);
    return data;
}

using Entry = test::PackageEntry;
using test::writeTestPackage;

Entry textEntry (const juce::String& name, const juce::String& text)
{
    return test::packageTextEntry (name, text);
}

// Passing listed makes the checksums from other entries than the ones written, which is how a case
// gets a package whose content does not match its checksums.
void writePackage (const juce::File& file, const std::vector<Entry>& entries, bool withChecksums,
                   const std::vector<Entry>* listed = nullptr)
{
    writeTestPackage (file, entries, withChecksums, listed);
}

// An empty version or type leaves its key out altogether instead of writing an empty string, so a
// case can imitate a legacy descriptor.
juce::String descriptorJson (const juce::String& version, const juce::String& type)
{
    juce::String text = "{";
    if (version.isNotEmpty())
        text << "\"package_format_version\": \"" << version << "\", ";
    if (type.isNotEmpty())
        text << "\"package_type\": \"" << type << "\", ";
    return text + "\"display_name\": \"Gig\", \"stable_set_id\": \"sid\", \"content_fingerprint\": \"fp\"}";
}

juce::String manifestJson (const juce::String& type, bool mediaIncluded)
{
    juce::String text = "{";
    if (type.isNotEmpty())
        text << "\"package_type\": \"" << type << "\", ";
    return text + "\"media_included\": " + (mediaIncluded ? "true" : "false") + "}";
}

class SetPackageReader : public ::testing::Test
{
protected:
    // Has to stay the first member: the initializers of package and setData below both call
    // temp.file(), and members are initialized in order of declaration.
    test::TempFolder temp;
    // The package gets a folder of its own, away from scratch.db, so a test can count the files
    // beside it to find leftovers.
    juce::File package = temp.file ("pkg/p.plinovapkg");
    juce::MemoryBlock setData = makeSetData (temp.file ("scratch.db"), false, true);

    // Tests replace or erase entries by position, so the order is fixed: 0 is the Set data, 1 the
    // descriptor, 2 the manifest. setData is copied at the time of the call.
    std::vector<Entry> baseEntries (const juce::String& version = "1", const juce::String& descriptorType = "plinova.package.set",
                                    const juce::String& manifestType = "plinova.package.set", bool media = false)
    {
        return { { "set-data/set.plinova", setData },
                 textEntry ("plinova-set.json", descriptorJson (version, descriptorType)),
                 textEntry ("manifest.json", manifestJson (manifestType, media)) };
    }

    // The bool result is dropped, so callers judge by error or by the plan. Tests that need the
    // result itself call the builder directly.
    SetPackage::ImportPlan plan (juce::String& error, const juce::File& mediaRoot = {},
                                 const SetPackage::LocalMediaMap* map = nullptr, const CancelToken* cancel = nullptr)
    {
        SetPackage::ImportPlan result;
        SetPackage::buildImportPlanWithLocalMedia (package, mediaRoot, map, result, error, nullptr, cancel);
        return result;
    }
};
} // namespace

TEST_F (SetPackageReader, ManifestValidationFollowsTheVersionAndTypeRules)
{
    const juce::String damaged = "This package appears incomplete or damaged and cannot be imported safely.";
    const juce::String newer = "This package was created by a newer Plinova package format and cannot be imported safely.";
    const juce::String wrongType = "This package type is not supported by this version of Plinova.";
    const juce::String set = "plinova.package.set";
    struct Case
    {
        juce::String version, descriptorType, manifestType, expectedError;
        bool legacy;
    };
    // The version is matched as text: "1" and "1.x" pass, but "01", "1a" and " 1" are refused,
    // though a lenient number parser would read each as 1. A missing version means legacy. A
    // missing type counts as a Set, yet a Bank type in just one of the two JSON entries is enough
    // to refuse the package.
    const Case cases[] = {
        { "1", set, set, {}, false },
        { "1.0", set, set, {}, false },
        { "1.4", set, set, {}, false },
        { "1.9", set, set, {}, false },
        { "", "", "", {}, true }, // legacy: both defaults
        { "", set, "", {}, true },
        { "2", set, set, newer, false },
        { "2.0", set, set, newer, false },
        { "01", set, set, newer, false },
        { "1a", set, set, newer, false },
        { " 1", set, set, newer, false },
        { "2", set, "plinova.package.bank", newer, false }, // the version test comes first
        { "1", set, "plinova.package.bank", wrongType, false },
        { "1", "plinova.package.bank", "", wrongType, false },
    };
    for (const auto& c : cases)
    {
        writePackage (package, baseEntries (c.version, c.descriptorType, c.manifestType), true);
        SetPackage::ManifestInfo info;
        juce::String error;
        EXPECT_EQ (SetPackage::validateManifest (package, info, error), c.expectedError.isEmpty()) << c.version;
        EXPECT_EQ (error, c.expectedError) << c.version << " " << c.manifestType;
        EXPECT_EQ (info.legacyFormat, c.legacy) << c.version;
        if (c.expectedError.isEmpty())
        {
            EXPECT_EQ (info.packageType, set);
            EXPECT_EQ (info.displayName, "Gig");
        }
    }

    // Structural damage: no Set data, a JSON entry that is not an object, no file.
    auto entries = baseEntries();
    // Entry 0 is the Set data, so descriptor and manifest are still in order here and the refusal
    // comes from the missing database.
    entries.erase (entries.begin());
    writePackage (package, entries, true);
    juce::String error;
    auto refused = plan (error);
    EXPECT_EQ (error, damaged);
    EXPECT_EQ (refused.validationReport.severity, 2);
    EXPECT_EQ (packageValidation::categoryName (refused.validationReport.category), "package_incomplete_or_damaged");
    EXPECT_EQ (refused.validationReport.technicalMessage, "Set Package structural validation failed for p.plinovapkg");

    entries = baseEntries();
    // Valid JSON, but an array at the top level, where the reader needs an object to look up keys.
    entries[2] = textEntry ("manifest.json", "[1, 2]");
    writePackage (package, entries, true);
    SetPackage::ManifestInfo info;
    EXPECT_FALSE (SetPackage::validateManifest (package, info, error));
    EXPECT_EQ (error, damaged);
    EXPECT_FALSE (SetPackage::validateManifest (temp.file ("none.plinovapkg"), info, error));

    writePackage (package, baseEntries ("2"), true);
    refused = plan (error);
    // A refused version has a category of its own, so a report can tell it from a damaged package.
    EXPECT_EQ (packageValidation::categoryName (refused.validationReport.category), "unsupported_package_format_version");
}

TEST_F (SetPackageReader, MediaPlanCountsTheFourKindsAndTheRecount)
{
    const auto mediaRoot = temp.file ("cache");
    // The cache mirrors the part of a package path after "media/assets/":
    // "media/assets/aa/cached.wav" is looked up as "aa/cached.wav" under mediaRoot.
    mediaRoot.getChildFile ("aa/cached.wav").create();
    const auto local = temp.file ("library/known.wav");
    local.create();

    auto entries = baseEntries ("1", "plinova.package.set", "plinova.package.set", true);
    // One item for each outcome, in order: marked missing, outside the assets folder, already in
    // the cache, carried by the package, and found in neither place. The cached item counts as
    // reusable even though the package has no file for it.
    entries.push_back (textEntry ("media/media-manifest.json",
                                  "{\"items\": ["
                                  "{\"original_path\": \"/a/missing.wav\", \"package_path\": \"\", \"missing\": true},"
                                  "{\"original_path\": \"/a/out.wav\", \"package_path\": \"elsewhere/out.wav\"},"
                                  "{\"original_path\": \"/a/cached.wav\", \"package_path\": \"media/assets/aa/cached.wav\"},"
                                  "{\"original_path\": \"/a/new.wav\", \"package_path\": \"media/assets/bb/new.wav\"},"
                                  "{\"original_path\": \"/a/absent.wav\", \"package_path\": \"media/assets/cc/absent.wav\"}]}"));
    entries.push_back (textEntry ("media/assets/bb/new.wav", "NEW"));
    writePackage (package, entries, true);

    juce::String error;
    auto planned = plan (error, mediaRoot);
    EXPECT_EQ (error, "");
    EXPECT_EQ (planned.integrityState, 0);
    // The kinds split the items without overlap: 1 missing + 2 invalid + 1 reusable + 1 to copy =
    // 5.
    EXPECT_EQ (planned.mediaItemCount, 5);
    EXPECT_EQ (planned.mediaMissingCount, 1);
    EXPECT_EQ (planned.mediaInvalidCount, 2) << "one outside the assets, one whose file the package lacks";
    EXPECT_EQ (planned.mediaReusableCount, 1);
    EXPECT_EQ (planned.mediaToCopyCount, 1);
    EXPECT_TRUE (planned.notices.contains ("This package has missing media references. The Set can still be imported, "
                                           "but some cue pads may need relinking."));

    // The map knows the one to copy; a second known path has nothing left to move.
    const SetPackage::LocalMediaMap map { { "/a/new.wav", local.getFullPathName() },
                                          { "/a/cached.wav", local.getFullPathName() } };
    planned = plan (error, mediaRoot, &map);
    // new.wav moves from one count to the other, so copies go from 1 to 0 and reusable from 1 to
    // 2. cached.wav was reusable before, and its map entry must not count it a second time.
    EXPECT_EQ (planned.mediaToCopyCount, 0);
    EXPECT_EQ (planned.mediaReusableCount, 2);

    // Media announced but no media manifest: all counts 0, no notice.
    writePackage (package, baseEntries ("1", "plinova.package.set", "plinova.package.set", true), true);
    // The map is passed again to show that known local files add nothing when the package lists no
    // items.
    planned = plan (error, mediaRoot, &map);
    EXPECT_EQ (planned.mediaItemCount + planned.mediaToCopyCount + planned.mediaReusableCount, 0);
    EXPECT_TRUE (planned.notices.isEmpty());
}

// A plan never tells whether a file exists outside its folders: an item under
// "media/assets/~/" would be the home folder to juce::File, and counts as
// unusable, as the extraction finds it, whatever the home folder holds.
TEST_F (SetPackageReader, MediaPathsOutsideTheCacheAreInvalidWhateverExistsThere)
{
    const auto home = temp.file ("home");
    // Both files really exist under the home folder, so a plain existence test on the joined path
    // would find them and count them as reusable.
    home.getChildFile (".profile").create();
    home.getChildFile ("show/kick.wav").create();
    const test::ScopedHome scopedHome (home);
    // If "~" did not lead to this folder, the counts below would prove nothing, so the test stops
    // here.
    ASSERT_TRUE (juce::File ("~/.profile").existsAsFile()) << "the home folder of this test";

    const auto mediaRoot = temp.file ("cache");
    mediaRoot.createDirectory();
    auto entries = baseEntries ("1", "plinova.package.set", "plinova.package.set", true);
    // Without the "media/assets/" prefix the first two paths begin with "~/", which juce::File
    // reads as the home folder. The third begins with "aa/", so its "~" is part of a file name.
    entries.push_back (textEntry ("media/media-manifest.json",
                                  "{\"items\": ["
                                  "{\"original_path\": \"/a/profile\", \"package_path\": \"media/assets/~/.profile\"},"
                                  "{\"original_path\": \"/a/kick.wav\", \"package_path\": \"media/assets/~/show/kick.wav\"},"
                                  "{\"original_path\": \"/a/tilde.wav\", \"package_path\": \"media/assets/aa/~tilde.wav\"}]}"));
    entries.push_back (textEntry ("media/assets/aa/~tilde.wav", "TILDE"));
    writePackage (package, entries, true);

    juce::String error;
    const auto planned = plan (error, mediaRoot);
    EXPECT_EQ (error, "");
    EXPECT_EQ (planned.mediaItemCount, 3);
    EXPECT_EQ (planned.mediaInvalidCount, 2);
    EXPECT_EQ (planned.mediaReusableCount, 0);
    EXPECT_EQ (planned.mediaToCopyCount, 1) << "a \"~\" inside a name is only a character";
}

// Every JSON entry the import reads is read by the plan: a media list the
// bounded reader refuses, or one without items, fails the plan with the
// reader's reason, and the extraction refuses it too rather than importing
// the Set with its carts on the paths of the machine that made it.
TEST_F (SetPackageReader, AnUnusableMediaListFailsThePlanAndTheImport)
{
    // In the first case a single-quoted string holds one double quote. A depth check that knew
    // double quotes alone would take the 200000 brackets after it for string text and miss the
    // nesting. The other two parse well but have the wrong shape.
    const struct
    {
        const char* what;
        juce::String manifest, reason;
    } cases[] = {
        { "nested too deep", "{\"items\": '\"', \"x\": " + juce::String::repeatedString ("[", 200000),
          "JSON nested deeper than 256 levels." },
        { "no list of items", "{\"media_format_version\": 1}", "it has no list of \"items\"." },
        { "an array", "[1, 2]", "it is not a JSON object." },
    };
    for (const auto& c : cases)
    {
        auto entries = baseEntries ("1", "plinova.package.set", "plinova.package.set", true);
        entries.push_back (textEntry ("media/media-manifest.json", c.manifest));
        // The checksums match the bad list, so the refusal comes from reading it and not from the
        // integrity check.
        writePackage (package, entries, true);
        const auto expected = "The package entry \"media/media-manifest.json\" cannot be read: " + c.reason;

        juce::String error;
        SetPackage::ImportPlan planned;
        EXPECT_FALSE (SetPackage::buildImportPlanWithLocalMedia (package, temp.file ("cache"), nullptr, planned, error,
                                                                 nullptr, nullptr))
            << c.what;
        // Plan and extraction must give the same text, so the user reads one reason whichever step
        // meets the list first.
        EXPECT_EQ (error, expected) << c.what;
        EXPECT_EQ (planned.validationReport.userMessage, expected) << c.what;
        EXPECT_EQ (planned.integrityCheckedCount, 0) << c.what;

        SetPackage::ImportResult result;
        const auto target = temp.file ("sets/imported.plinova");
        EXPECT_FALSE (SetPackage::extractPayloadWithLocalMedia (package, target, temp.file ("cache"), nullptr, result,
                                                                error, nullptr, nullptr))
            << c.what;
        EXPECT_EQ (error, expected) << c.what;
        // The failure must leave no Set behind, finished or partial. The file count below is also
        // 0 if the folder was never created, which is just as good.
        EXPECT_FALSE (target.exists()) << c.what;
        EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0) << "no temp Set file";
    }
}

TEST_F (SetPackageReader, IntegrityStatesAndCancel)
{
    // No checksums: legacy state with its notice.
    writePackage (package, baseEntries ("", "", ""), false);
    juce::String error;
    auto planned = plan (error);
    // The integrity states in these tests are 0 for verified, 1 for no checksums and 2 for a
    // mismatch.
    EXPECT_EQ (planned.integrityState, 1);
    // The missing version and the missing checksums give separate notices, and the one about the
    // format comes first.
    EXPECT_EQ (planned.notices[0], "Legacy package format detected. This package will be imported as a Plinova Set Package.");
    EXPECT_TRUE (planned.notices[1].startsWith ("This package was created before checksums were added."));

    // A tampered entry: the plan still succeeds, refused by its state and report.
    const auto listed = baseEntries();
    auto tampered = listed;
    // "Gog" is as long as "Gig", so the entry keeps its size and just a comparison of content can
    // tell the difference.
    tampered[1] = textEntry ("plinova-set.json", descriptorJson ("1", "plinova.package.set").replace ("Gig", "Gog"));
    writePackage (package, tampered, true, &listed);
    SetPackage::ImportPlan result;
    EXPECT_TRUE (SetPackage::buildImportPlan (package, {}, nullptr, result, error, nullptr, nullptr));
    EXPECT_EQ (result.integrityState, 2);
    EXPECT_TRUE (result.notices.joinIntoString ("|").contains (
        "This package failed integrity validation and cannot be imported safely: "));
    EXPECT_EQ (result.validationReport.mismatchedFileCount, 1);
    EXPECT_EQ (result.validationReport.severity, 2);
    EXPECT_EQ (result.validationReport.packagePath, package.getFullPathName());
    EXPECT_EQ (result.validationReport.packageType, "plinova.package.set");
    EXPECT_TRUE (result.validationReport.affectedFiles.contains ("plinova-set.json"));

    // Canceled before the plan starts, and inside the verification.
    writePackage (package, baseEntries(), true);
    // The flag is set before the plan begins, so the first look at the token already stops it.
    CancelToken canceled (std::make_shared<std::atomic<bool>> (true));
    planned = plan (error, {}, nullptr, &canceled);
    EXPECT_EQ (error, "Package verification canceled");
    int asked = 0;
    // Answers false on the first question and true from the second on, so the cancel comes after
    // the work has started.
    CancelToken late (std::function<bool()> ([&asked] { return ++asked > 1; }));
    EXPECT_FALSE (SetPackage::buildImportPlan (package, {}, nullptr, result, error, nullptr, &late));
    EXPECT_EQ (error, "Package verification canceled");
    // A cancel also reaches the report, so code that shows the report alone still has the reason.
    EXPECT_EQ (result.validationReport.userMessage, "Package verification canceled");
}

TEST_F (SetPackageReader, ReferencesAndRoutesOfThePackagedSet)
{
    struct Case
    {
        bool assetColumn, routingMode;
    };
    // The first case has both newer columns and the second has neither, as in older Set files. The
    // same expectations hold for both, apart from the asset id and the Bank override.
    for (const auto c : { Case { true, true }, Case { false, false } })
    {
        // Has to come before baseEntries(), which copies setData into the entry.
        setData = makeSetData (temp.file ("scratch.db"), c.assetColumn, c.routingMode);
        writePackage (package, baseEntries(), true);
        juce::String error;
        const auto planned = plan (error);
        // Of the four carts the one with an empty path is left out. This is an ASSERT because the
        // lines below index into the list.
        ASSERT_EQ (planned.mediaReferences.size(), 3u);
        EXPECT_FALSE (planned.mediaReferencesUnreadable);
        EXPECT_EQ (planned.mediaReferences[0].filePath, "/m/boom.wav"); // bank 1 first
        EXPECT_EQ (planned.mediaReferences[1].mediaAssetId, c.assetColumn ? "media_a" : "");

        const auto& routing = planned.routing;
        EXPECT_TRUE (routing.setDefaultsPresent);
        EXPECT_EQ (routing.setDefaultOutputBus, 3);
        EXPECT_TRUE (routing.setDefaultCueToHeadphones);
        ASSERT_EQ (routing.banks.size(), 2u);
        EXPECT_EQ (routing.banks[0].name, "Sfx");
        EXPECT_TRUE (routing.banks[0].routingOverride);
        // Music is stored with mode 0, so it inherits when the column exists. Without the column
        // there is no way to tell, and its own bus is taken as an override.
        EXPECT_EQ (routing.banks[1].routingOverride, ! c.routingMode) << "no mode column: every Bank overrides";
        ASSERT_EQ (routing.cues.size(), 3u);
        // Cues follow Bank order, not cart id: Boom is cart 2 but sits in Bank 1, so it comes
        // before Song, which is cart 1 in Bank 2.
        EXPECT_EQ (routing.cues[0].cartName, "Boom");
        EXPECT_EQ (routing.cues[0].bankName, "Sfx");
        EXPECT_EQ (routing.cues[0].outputBus, 7);
        EXPECT_EQ (routing.cues[2].bankName, "") << "a cart whose Bank row is missing";
        EXPECT_EQ (temp.file ("pkg").findChildFiles (juce::File::findFiles, false, "*").size(), 1)
            << "no probe copy left beside the package";
    }

    // Set data that is not a database: references unreadable, no routes.
    setData = juce::MemoryBlock ("not a database at all", 21);
    writePackage (package, baseEntries(), true);
    juce::String error;
    const auto planned = plan (error);
    EXPECT_TRUE (planned.mediaReferences.empty());
    // The flag tells an unreadable Set apart from one that simply has no references, as the list
    // is empty in both cases.
    EXPECT_TRUE (planned.mediaReferencesUnreadable);
    EXPECT_FALSE (planned.routing.hasRoutes());
}

TEST (SetPackageReaderFolders, ReadOnlyPackageFolderGivesNoRoutesButAPlan)
{
    test::TempFolder temp;
    const auto folder = temp.file ("ro");
    folder.createDirectory();
    const auto package = folder.getChildFile ("p.plinovapkg");
    const auto data = makeSetData (temp.file ("scratch.db"), false, true);
    // The package must be written before the folder is locked, and the scratch database stays
    // outside it.
    writePackage (package,
                  { { "set-data/set.plinova", data },
                    textEntry ("plinova-set.json", descriptorJson ("1", "plinova.package.set")),
                    textEntry ("manifest.json", manifestJson ("plinova.package.set", false)) },
                  true);
    folder.setReadOnly (true);
    // Root can write in spite of the permissions, and then the condition under test cannot be set
    // up. Trying to create a file is the direct way to find out.
    if (folder.getChildFile ("probe").create().wasOk())
        GTEST_SKIP() << "the folder stays writable (running as root)";
    SetPackage::ImportPlan planned;
    juce::String error;
    EXPECT_TRUE (SetPackage::buildImportPlan (package, {}, nullptr, planned, error, nullptr, nullptr));
    // Reading the routes needs a probe copy beside the package, which cannot be made here. The
    // references are still found, so they must not come to depend on that copy, and the plan
    // succeeds without routes.
    EXPECT_FALSE (planned.routing.hasRoutes());
    EXPECT_EQ (planned.mediaReferences.size(), 3u);
    // Files in a read-only folder cannot be deleted, so the folder is unlocked for the temp
    // folder's cleanup.
    folder.setReadOnly (false);
}

namespace
{
// Mode 1 gives the cue a bus of its own. With mode 0 it inherits, and its bus number is ignored.
ImportRoutingSummary::CueRoute cue (const char* name, const char* bank, int bus, int mode, bool headphones = false)
{
    return { name, bank, bus, mode, headphones };
}
} // namespace

TEST (ImportRoutingAudit, FindingsCountsAndTexts)
{
    BusRouting allOn;
    BusRouting matrix2Muted;
    // The mask has one bit per bus, so this mutes Matrix 2 and leaves the others as they are.
    matrix2Muted.fitMuteMask = 1u << BusRouting::matrix2;
    BusRouting headphonesOff;
    headphonesOff.enabled[BusRouting::headphones] = false;
    BusRouting matrix1Off;
    matrix1Off.enabled[BusRouting::matrix1] = false;

    // Each of the three helpers fills one part of the summary and leaves the others at their
    // defaults, so a finding can come from that part alone.
    const auto setDefault = [] (int bus, bool headphones = false) {
        ImportRoutingSummary s;
        s.setDefaultsPresent = true;
        s.setDefaultOutputBus = bus;
        s.setDefaultCueToHeadphones = headphones;
        return s;
    };
    const auto withCues = [] (std::vector<ImportRoutingSummary::CueRoute> cues) {
        ImportRoutingSummary s;
        s.cues = std::move (cues);
        return s;
    };
    const auto withBanks = [] (std::vector<ImportRoutingSummary::BankRoute> banks,
                               std::vector<ImportRoutingSummary::CueRoute> cues = {}) {
        ImportRoutingSummary s;
        s.banks = std::move (banks);
        s.cues = std::move (cues);
        return s;
    };

    struct Case
    {
        const char* what;
        ImportRoutingSummary summary;
        // Points at one of the locals above, which outlive the table.
        const BusRouting* routing;
        int status, warnings, fallbacks, banks, cues;
        const char* text;
    };
    // A bus that exists but is muted or disabled is a warning. An unknown number, or Headphones as
    // the main output, is a fallback to Master. The issue count adds both. Affected Banks are
    // counted by name and cues by Bank and name: two carts "A" in B1 give 2 issues but 1 cue pad,
    // and in B1 and B2 they give 2. A cue's finding does not add its Bank. An inheriting Bank is
    // skipped entirely, while an inheriting cue is still checked for headphones.
    const Case cases[] = {
        { "nothing", {}, &allOn, 0, 0, 0, 0, 0, "Routing: OK" },
        { "Set default on Headphones", setDefault (1), &allOn, 2, 0, 1, 0, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads (1 will fall back to Master)" },
        { "Set default 7", setDefault (7), &allOn, 2, 0, 1, 0, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads (1 will fall back to Master)" },
        { "Set default -1", setDefault (-1), &allOn, 2, 0, 1, 0, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads (1 will fall back to Master)" },
        { "Set default on muted Matrix 2", setDefault (3), &matrix2Muted, 1, 1, 0, 0, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads" },
        { "Set headphones while disabled", setDefault (0, true), &headphonesOff, 1, 1, 0, 0, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads" },
        { "one disabled Bank route", withBanks ({ { "Sfx", true, 2, false } }), &matrix1Off, 1, 1, 0, 1, 0,
          "Routing: 1 issue \xe2\x80\x94 0 cue pads across 1 bank" },
        { "inheriting Bank ignored", withBanks ({ { "Sfx", false, 9, true } }), &headphonesOff, 0, 0, 0, 0, 0,
          "Routing: OK" },
        { "two Banks of one name", withBanks ({ { "Sfx", true, 9, false }, { "Sfx", true, 8, false } }), &allOn, 2, 0, 2,
          1, 0, "Routing: 2 issues \xe2\x80\x94 0 cue pads across 1 bank (2 will fall back to Master)" },
        { "two cues on unknown buses", withCues ({ cue ("A", "B1", 6, 1), cue ("B", "B1", 1, 1) }), &allOn, 2, 0, 2, 0,
          2, "Routing: 2 issues \xe2\x80\x94 2 cue pads (2 will fall back to Master)" },
        { "inheriting cue's bus ignored", withCues ({ cue ("A", "B1", 6, 0) }), &allOn, 0, 0, 0, 0, 0, "Routing: OK" },
        { "inheriting cue asks for headphones", withCues ({ cue ("A", "B1", 0, 0, true) }), &headphonesOff, 1, 1, 0, 0,
          1, "Routing: 1 issue \xe2\x80\x94 1 cue pad" },
        { "same cart name in one Bank", withCues ({ cue ("A", "B1", 9, 1), cue ("A", "B1", 9, 1) }), &allOn, 2, 0, 2, 0,
          1, "Routing: 2 issues \xe2\x80\x94 1 cue pad (2 will fall back to Master)" },
        { "same cart name in two Banks", withCues ({ cue ("A", "B1", 9, 1), cue ("A", "B2", 9, 1) }), &allOn, 2, 0, 2,
          0, 2, "Routing: 2 issues \xe2\x80\x94 2 cue pads (2 will fall back to Master)" },
    };
    for (const auto& c : cases)
    {
        const auto report = auditImportRouting (c.summary, *c.routing);
        EXPECT_EQ (report.status, c.status) << c.what;
        EXPECT_EQ (report.warningCount, c.warnings) << c.what;
        EXPECT_EQ (report.fallbackCount, c.fallbacks) << c.what;
        EXPECT_EQ (report.affectedBankCount, c.banks) << c.what;
        EXPECT_EQ (report.affectedCueCount, c.cues) << c.what;
        // The expected text contains a dash as UTF-8 bytes, which the plain char constructor of
        // juce::String is not meant to decode.
        EXPECT_EQ (report.summaryText(), juce::String::fromUTF8 (c.text)) << c.what;
    }

    const auto ok = auditImportRouting ({}, allOn);
    // Compared as text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ (PackageJson::toText (ok.toJson()),
               "{\"routing_status\": \"ok\", \"routing_warning_count\": 0, \"routing_fallback_count\": 0, "
               "\"affected_bank_count\": 0, \"affected_cue_count\": 0, \"headphones_requested_but_disabled\": false}");
    const auto hp = auditImportRouting (setDefault (0, true), headphonesOff);
    EXPECT_TRUE (hp.headphonesRequestedButDisabled);
    EXPECT_EQ (hp.toJson()["routing_status"].toString(), "warnings");
    // The JSON gives the status as a word: 0 is "ok", 1 is "warnings" and 2 is "fallback_applied".
    EXPECT_EQ (auditImportRouting (setDefault (9), allOn).toJson()["routing_status"].toString(), "fallback_applied");
}

/*
 * Runs Bank package export, import planning and extraction against real zip files in a temporary
 * folder. The fixture builds one small Bank; a test exports it first, then gives the package, as
 * written or with an entry rewritten, to the planner or the extractor, and compares counts,
 * messages and the store folder with exact values. Plans report without unpacking, while
 * extraction fills the store and points carts at the new files. Export results, stage reports and
 * the last plan error live in the fixture and are replaced by later runs, so a test reads them
 * before its next call.
 */
#include "PackageFixtures.h"
#include "common/ArchiveNameBytes.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/ProgramAudioFormats.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankPackage.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageJson.h"
#include "packages/PackageTestSupport.h"
#include "platform/PathKey.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// A Bank of three carts on disk: two name one audio file with slashes of
// either direction (letter case counts on this system), one names a file that does not exist; a fourth pad has no file.
class BankPackageFiles : public ::testing::Test
{
protected:
    // The carts go in as slots 4, 0, 2, 1, out of order on purpose: the Bank JSON must come out
    // sorted, while the media list is checked against the order of adding.
    void SetUp() override
    {
        kick.getParentDirectory().createDirectory();
        // Four bytes repeated 500 times make the 2000 bytes that the media report is checked
        // against. The content is plain text, not audio, which suffices because packing and
        // unpacking these files does not depend on decoding them.
        kick.replaceWithText (juce::String::repeatedString ("kick", 500));
        // Neither number is a default, so the extraction test can tell that they stay behind: it
        // expects id -1 and index 0 in the Bank it gets back.
        bank.id = 3;
        bank.index = 2;
        bank.name = "Drums";
        bank.stableBankId = "stable-drums";
        bank.bankFingerprint = "bankfp2:drums";
        // Mode 1 and bus 3 return in the plan as a Bank that overrides the routing, with 3 as its
        // default output bus.
        bank.defaultRoutingMode = 1;
        bank.defaultOutputBus = 3;
        addCart (4, "Kick", kick.getFullPathName());
        addCart (0, "Kick again", kick.getFullPathName().replaceCharacter ('/', '\\'));
        addCart (2, "Lost", temp.file ("audio/lost.wav").getFullPathName()).outputBus = 5;
        addCart (1, "Silent", {});
    }

    // The returned reference points into the vector, and a later emplace_back may move the
    // elements. Set further fields at once, as SetUp does with the output bus of "Lost", and do
    // not keep the reference across another call.
    Cart& addCart (int slot, const juce::String& name, const juce::String& path)
    {
        auto& cart = carts.emplace_back();
        cart.bankId = bank.id;
        cart.slot = slot;
        cart.name = name;
        cart.filePath = path;
        // The slot is part of the asset id, so a reference read back from a package shows which
        // cart it came from: "asset-0" can only be "Kick again".
        cart.mediaAssetId = "asset-" + juce::String (slot);
        return cart;
    }

    // Clears the collected reports first, so that stages and phases belong to this run alone. The
    // package id and counts land in the result member, which the next export writes to again.
    bool exportTo (const juce::File& destination, bool includeMedia, juce::String& error,
                   const CancelToken* cancel = nullptr)
    {
        BankPackage::ExportOptions options;
        options.includeMedia = includeMedia;
        reports.clear();
        // The exporter gets pointers to the fixture's own carts, so the vector must not grow or
        // shrink while it runs.
        return BankPackage::exportBank (destination, bank, test::cartPointers (carts), options, result, error,
                                        &progress, reports.onStage(), cancel, reports.perfHook());
    }

    // The package's Bank and carts, its media put in the store folder.
    bool extractToStore (const juce::File& package, Bank& extracted, std::vector<Cart>& extractedCarts,
                         BankPackage::ImportResult& imported, juce::String& error)
    {
        // The two null arguments are the progress value and the cancel token, in that order. Tests
        // that need either one call extractPayload themselves.
        return BankPackage::extractPayload (package, temp.file ("store"), extracted, extractedCarts, imported, error, nullptr,
                                            nullptr);
    }

    // Returns the plan even when planning fails, because a refused plan still carries its failure
    // kind, message and validation report. Success itself goes out through the optional flag, and
    // the error text into lastPlanError. Without a store argument the planner gets an empty File.
    BankPackage::ImportPlan planOf (const juce::File& package, const juce::File& store = {},
                                    const BankPackage::LocalMediaMap* map = nullptr,
                                    const CancelToken* cancel = nullptr, bool* ok = nullptr)
    {
        BankPackage::ImportPlan plan;
        juce::String error;
        const auto planned = BankPackage::buildImportPlanWithLocalMedia (package, store, map, plan, error, nullptr,
                                                                         cancel);
        if (ok != nullptr)
            *ok = planned;
        // The local text starts empty on every call, so a message from an earlier plan cannot
        // linger here.
        lastPlanError = error;
        return plan;
    }

    // Must stay declared before the file below it: members are initialised in declaration order,
    // and the path of the kick file is asked of this folder. It is also destroyed after the
    // members that follow it.
    test::TempFolder temp;
    juce::File kick = temp.file ("audio/kick.wav");
    Bank bank;
    std::vector<Cart> carts;
    // Filled by the latest export. Its package id is what the descriptors, the plan and the
    // extracted Bank are compared with.
    BankPackage::ExportResult result;
    double progress = 0.0;
    test::ExportReports reports;
    juce::String lastPlanError;
};

// The entries of a package, rewritten with one entry replaced (or dropped
// when `text` is void) and the checksum manifest kept as it was, or made
// anew over the rewritten entries.
void rewriteBankPackage (const juce::File& package, const juce::String& name, const juce::var& text,
                         const juce::File& out, bool newChecksums = false)
{
    std::vector<test::PackageEntry> entries;
    PackageArchiveReader reader;
    juce::String reason;
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // with whatever `out` held before, so read the first failure in the log before the later ones.
    ASSERT_EQ (reader.open (package, reason), PackageArchiveReader::OpenResult::ok);
    for (int i = 0; i < reader.getNumEntries(); ++i)
    {
        const auto entryName = reader.getEntry (i).name;
        // The new text takes the place of the old entry, so the order of entries is kept. A name
        // that matches no entry adds nothing and the package is copied unchanged.
        if (entryName == name)
        {
            // Only a void value drops the entry. An empty string is not void and would write an
            // entry with no bytes.
            if (! text.isVoid())
                entries.push_back (test::packageTextEntry (name, text.toString()));
            continue;
        }
        // The old manifest is left out here because a new one is written over the rewritten
        // entries; copying both would give the package two entries of the same name.
        if (newChecksums && entryName == packageIntegrity::checksumManifestPath)
            continue;
        auto stream = reader.createStreamForEntry (i);
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock data;
        stream->readIntoMemoryBlock (data);
        entries.push_back ({ entryName, data });
    }
    test::writeTestPackage (out, entries, newChecksums);
}
} // namespace

// Exports without media and pins the format exactly: which entries there are, their order, the
// order of the JSON keys and the stages reported. A change to any of these shows up here as a
// change of the package format.
TEST_F (BankPackageFiles, MetadataOnlyExportHasFourEntriesAndItsDescriptors)
{
    // The folder does not exist yet, so the export has to create it. The space in its name is also
    // why the shell commands further down need a quoted path.
    const auto destination = temp.file ("new folder/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, false, error)) << error;
    EXPECT_EQ (test::entryNames (destination),
               juce::StringArray ({ "plinova-bank.json", "manifest.json", "bank-data/bank.json",
                                    "checksums/files.sha256" }));
    EXPECT_EQ (destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temp file left";

    const auto descriptor = test::entryJson (destination, "plinova-bank.json");
    const auto manifest = test::entryJson (destination, "manifest.json");
    EXPECT_EQ (test::keysOf (descriptor).joinIntoString (","),
               "package_format_version,package_type,exported_at,app_version,display_name,bank_fingerprint,"
               "source_stable_bank_id,source_package_id,export_mode,notes");
    EXPECT_EQ (test::keysOf (manifest).joinIntoString (","),
               "package_id,package_type,package_format_version,source_bank_fingerprint,exported_at,export_mode,"
               "media_included,media_count,missing_media_count,files");
    EXPECT_EQ (descriptor["package_type"].toString(), "plinova.package.bank");
    EXPECT_EQ (descriptor["display_name"].toString(), "Drums");
    EXPECT_EQ (descriptor["export_mode"].toString(), "metadata_only");
    EXPECT_EQ (descriptor["source_stable_bank_id"].toString(), "stable-drums");
    // Both descriptors carry the same time as text. Two separate readings of the clock could
    // differ now and then.
    EXPECT_EQ (descriptor["exported_at"], manifest["exported_at"]);
    EXPECT_EQ (descriptor["source_package_id"].toString(), result.packageId);
    EXPECT_EQ (manifest["package_id"].toString(), result.packageId);
    EXPECT_EQ (result.packageId.length(), 36);
    EXPECT_EQ (result.packageId, result.packageId.toLowerCase());
    EXPECT_EQ (manifest["source_bank_fingerprint"].toString(), "bankfp2:drums");
    EXPECT_FALSE ((bool) manifest["media_included"]);
    EXPECT_EQ ((int) manifest["media_count"], 0);
    // The count is 0 although lost.wav does not exist: an export without media counts no files,
    // found or missing.
    EXPECT_EQ ((int) manifest["missing_media_count"], 0);
    // The list names the Bank payload only, not the two descriptors or the checksum manifest.
    EXPECT_EQ (PackageJson::toText (manifest["files"]), "[{\"path\": \"bank-data/bank.json\"}]");
    EXPECT_FALSE (result.mediaIncluded);
    // The full list is compared, so the media collecting stage must not be reported when no media
    // is asked for.
    EXPECT_EQ (reports.stages, juce::StringArray ({ "Writing manifest...", "Writing package...",
                                                    "Verifying package integrity...", "Publishing package...",
                                                    "Export complete" }));

    // Outside tools read the same package: keys in order, checksums that hold.
    juce::String output;
    const auto q = test::shellQuote (destination.getFullPathName());
    // jq's keys_unsorted keeps the order in the file, where plain keys would sort it and hide a
    // change. With -c each of the two results takes one line, first the Bank's keys and then those
    // of its first cart, which is why the expected text has a line break in the middle.
    ASSERT_EQ (test::runCommand ("unzip -p " + q + " bank-data/bank.json | jq -c 'keys_unsorted, (.carts[0]|keys_unsorted)'",
                                 &output), 0);
    EXPECT_EQ (output.trim(),
               "[\"version\",\"name\",\"colour\",\"grid_rows\",\"grid_cols\",\"default_routing_mode\",\"default_output_bus\","
               "\"default_cue_to_hp\",\"auto_colour_mode\",\"auto_colour_idx\",\"midi_note\",\"midi_channel\","
               "\"keyboard_key\",\"cart_play_mode_state\",\"cart_play_mode_override\",\"cart_behavior_state\","
               "\"cart_behavior_override\",\"cart_concurrency_state\",\"cart_concurrency_override\",\"bank_fingerprint\","
               "\"source_stable_bank_id\",\"carts\"]\n"
               "[\"slot\",\"name\",\"file_path\",\"media_asset_id\",\"gain_db\",\"fade_in_ms\",\"fade_out_ms\",\"excl_group\","
               "\"colour\",\"name_font_size\",\"hotkey\",\"midi_note\",\"midi_channel\",\"notes\",\"follow_action\","
               "\"trim_start_ms\",\"trim_end_ms\",\"output_bus\",\"role\",\"routing_mode\",\"cue_to_hp\",\"normalisation\","
               "\"pb_play_mode_state\",\"pb_play_mode_override\",\"pb_behavior_state\",\"pb_behavior_override\","
               "\"pb_concurrency_state\",\"pb_concurrency_override\"]");
    // The carts were added as slots 4, 0, 2, 1 and are written as 0, 1, 2, 4. Later tests rely on
    // this order when they pick carts by position.
    ASSERT_EQ (test::runCommand ("unzip -p " + q + " bank-data/bank.json | jq -c '[.carts[].slot]'", &output), 0);
    EXPECT_EQ (output.trim(), "[0,1,2,4]");
    const auto unpacked = temp.file ("unpacked");
    // The paths in the checksum manifest are relative to the package root, so sha256sum has to run
    // inside the unpacked folder. With --strict a badly formed line fails the command as well, not
    // only a digest that differs.
    ASSERT_EQ (test::runCommand ("unzip -q " + q + " -d " + test::shellQuote (unpacked.getFullPathName())
                                 + " && cd " + test::shellQuote (unpacked.getFullPathName())
                                 + " && sha256sum -c --strict checksums/files.sha256", &output), 0) << output;
}

TEST_F (BankPackageFiles, MediaExportPacksEachFileOnceAndListsTheMissingOne)
{
    const auto destination = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, true, error)) << error;
    EXPECT_TRUE (result.mediaIncluded);
    EXPECT_EQ (result.copiedMediaCount, 1);
    EXPECT_EQ (result.missingMediaCount, 1);
    EXPECT_EQ (progress, 1.0);

    const auto names = test::entryNames (destination);
    // The four entries of an export without media, plus the media manifest and one packed file.
    // The checksum manifest stays last, so the media sits at positions 3 and 4, which other tests
    // use to find the packed file.
    ASSERT_EQ (names.size(), 6) << names.joinIntoString (",");
    EXPECT_EQ (names[3], "media/media-manifest.json");
    EXPECT_TRUE (names[4].startsWith ("media/assets/") && names[4].endsWith ("/kick.wav")) << names[4];
    EXPECT_EQ (names[5], "checksums/files.sha256");

    const auto items = test::entryJson (destination, "media/media-manifest.json")["items"];
    ASSERT_EQ (items.size(), 2);
    // The forward-slashed spelling is kept although the back-slashed cart has the lower slot:
    // "Kick" in slot 4 was added before "Kick again" in slot 0.
    EXPECT_EQ (items[0]["original_path"].toString(), kick.getFullPathName()) << "the first cart's spelling";
    EXPECT_EQ (items[1]["original_path"].toString(), temp.file ("audio/lost.wav").getFullPathName());
    EXPECT_TRUE ((bool) items[1]["missing"]);
    // A missing item stays in the list with its original path and a reason, but has no place in
    // the package and a size of 0.
    EXPECT_EQ (items[1]["package_path"].toString(), "");
    EXPECT_EQ ((int) items[1]["size_bytes"], 0);
    EXPECT_EQ (items[1]["reason"].toString(), "File not found at " + temp.file ("audio/lost.wav").getFullPathName());

    const auto manifest = test::entryJson (destination, "manifest.json");
    // Missing files count as media too: one copied and one missing make 2.
    EXPECT_EQ ((int) manifest["media_count"], 2);
    EXPECT_EQ ((int) manifest["missing_media_count"], 1);
    EXPECT_EQ (test::entryJson (destination, "plinova-bank.json")["export_mode"].toString(), "portable_with_media");
    EXPECT_EQ (reports.stages[0], "Collecting referenced media...");
    EXPECT_TRUE (reports.stages.contains ("Writing package (this can take a while for large media)..."));
    // All four carts are counted, including the one without a file. The bytes are those of the
    // single copy, 4 x 500 = 2000, not 4000 for the two carts that share it.
    EXPECT_EQ (reports.phases["media_discovery"], "carts=4 media=2 copied=1 missing=1 bytes=2000");
    EXPECT_EQ (reports.phases["manifest_build"], "payloads=5 media=1 bytes=2000");
    EXPECT_TRUE (reports.phases.containsKey ("total"));
}

// Covers a token that is canceled before the export starts and one that cancels partway through.
TEST_F (BankPackageFiles, CanceledExportLeavesNothing)
{
    const auto destination = temp.file ("never/Drums.plinovabankpkg");
    juce::String error;
    const auto flag = std::make_shared<std::atomic<bool>> (true);
    const CancelToken canceled (flag);
    EXPECT_FALSE (exportTo (destination, true, error, &canceled));
    EXPECT_EQ (error, "Bank package export canceled");
    // Even the parent folder must be absent, so the token has to be asked before the destination
    // folder is made.
    EXPECT_FALSE (destination.getParentDirectory().exists()) << "canceled before anything was created";

    // Canceled during the media collection: no destination, no temp file.
    flag->store (false);
    // The first two polls answer no and the third answers yes, so the export gets under way before
    // it stops. The lambda holds a reference to this counter, which must outlive the token. Adding
    // or removing a poll in the exporter shifts the point where it stops.
    int polls = 0;
    const CancelToken late (std::function<bool()> ([&polls] { return ++polls > 2; }));
    const auto other = temp.file ("out/Drums.plinovabankpkg");
    EXPECT_FALSE (exportTo (other, true, error, &late));
    EXPECT_EQ (error, "Bank package export canceled");
    // Counts files only, so an empty folder left by the canceled export would still pass.
    EXPECT_EQ (other.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0);
}

// The Bank writers report a temporary package that cannot be opened with
// the shared text alone.
TEST_F (BankPackageFiles, ATemporaryPackageThatCannotBeOpenedIsReported)
{
    // The 240 letters and the 15 characters of ".plinovabankpkg" make 255 bytes, the longest file
    // name the usual Linux file systems take. The destination name itself still fits; a temporary
    // name beside it that is any longer does not, and opening it fails.
    const auto destination = temp.file ("out/" + juce::String::repeatedString ("d", 240) + ".plinovabankpkg");
    juce::String error;
    EXPECT_FALSE (exportTo (destination, false, error));
    EXPECT_EQ (error, "Could not open temp package for write");
    EXPECT_EQ (destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0);
}

// Plans the same package against an empty store, a store that holds the file and a library map,
// then plans an export without media. Only what is found locally changes between the first three,
// so the counts show where each reuse came from.
TEST_F (BankPackageFiles, PlanOfAnExportedPackage)
{
    const auto withMedia = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (withMedia, true, error)) << error;

    bool ok = false;
    auto plan = planOf (withMedia, temp.file ("store"), nullptr, nullptr, &ok);
    ASSERT_TRUE (ok) << lastPlanError;
    EXPECT_EQ (plan.packageExtension, "plinovabankpkg");
    EXPECT_EQ (plan.packageType, "plinova.package.bank");
    EXPECT_EQ (plan.packageFormatVersion, "1");
    EXPECT_EQ (plan.displayName, "Drums");
    EXPECT_EQ (plan.bankFingerprint, "bankfp2:drums");
    EXPECT_EQ (plan.sourceStableBankId, "stable-drums");
    EXPECT_EQ (plan.sourcePackageId, result.packageId);
    EXPECT_TRUE (plan.mediaIncluded);
    // State 0 is a package that matches its checksums. PlansOfMutatedPackages meets the other two:
    // 1 without a checksum manifest and 2 when an entry does not match.
    EXPECT_EQ (plan.integrityState, 0);
    // The package has six entries, and the checksum manifest cannot hold its own digest, which
    // leaves five to check.
    EXPECT_EQ (plan.integrityCheckedCount, 5);
    EXPECT_EQ (plan.failureKind, 0);
    // The planner is given a package, a store and a media map, but no local Banks, so there is
    // nothing here that could conflict.
    EXPECT_EQ (plan.conflictBankIndex, -1);
    // Two items split into one missing and one to copy, with none reusable while the store is
    // empty.
    EXPECT_EQ (plan.mediaItemCount, 2);
    EXPECT_EQ (plan.mediaMissingCount, 1);
    EXPECT_EQ (plan.mediaToCopyCount, 1);
    EXPECT_EQ (plan.mediaReusableCount, 0);
    EXPECT_EQ (plan.notices, juce::StringArray ("This package has missing media references. The Bank can still be "
                                                "imported, but some cue pads may need relinking."));
    // References are listed only for a package without media; here the counts from the media
    // manifest take their place.
    EXPECT_TRUE (plan.mediaReferences.empty());
    EXPECT_EQ (plan.validationReport.packagePath, withMedia.getFullPathName());
    EXPECT_EQ (plan.validationReport.packageType, "plinova.package.bank");

    // Routes: the Bank's override and one cue per cart, empty pads included.
    ASSERT_EQ (plan.routing.banks.size(), 1u);
    EXPECT_TRUE (plan.routing.banks[0].routingOverride);
    EXPECT_EQ (plan.routing.banks[0].defaultOutputBus, 3);
    // Cues follow the slot order of the payload, 0, 1, 2, 4, so index 2 is "Lost" with its own bus
    // 5 rather than the Bank's 3. "Silent" has a cue too, as routing does not depend on a file.
    ASSERT_EQ (plan.routing.cues.size(), 4u);
    EXPECT_EQ (plan.routing.cues[2].cartName, "Lost");
    EXPECT_EQ (plan.routing.cues[2].bankName, "Drums");
    EXPECT_EQ (plan.routing.cues[2].outputBus, 5);
    EXPECT_FALSE (plan.routing.setDefaultsPresent);

    // The file already in the local store is reusable; so is one the library map knows.
    const auto packagePath = test::entryNames (withMedia)[4];
    // The store mirrors the part of the package path after "media/assets/", so a file at that
    // relative place is the one the import would use.
    const auto stored = temp.file ("store").getChildFile (packagePath.fromFirstOccurrenceOf ("media/assets/", false, false));
    stored.getParentDirectory().createDirectory();
    // Six bytes where the package holds 2000, and the plan still counts it as reusable: it goes by
    // a file being at that place, not by its content.
    stored.replaceWithText ("cached");
    plan = planOf (withMedia, temp.file ("store"));
    EXPECT_EQ (plan.mediaReusableCount, 1);
    EXPECT_EQ (plan.mediaToCopyCount, 0);
    // Removed again so that the reuse counted next can only come from the library map.
    stored.deleteFile();
    // Keys are the original paths in canonical form, values the local files. The map offers a file
    // for lost.wav as well, to show that this does not raise the reusable count from 1 to 2.
    const BankPackage::LocalMediaMap map { { canonicalisePathKey (kick.getFullPathName()), kick.getFullPathName() },
                                           { canonicalisePathKey (temp.file ("audio/lost.wav").getFullPathName()),
                                             kick.getFullPathName() } };
    plan = planOf (withMedia, temp.file ("store"), &map);
    EXPECT_EQ (plan.mediaReusableCount, 1) << "a missing item is never moved";
    EXPECT_EQ (plan.mediaToCopyCount, 0);

    // Without media: the carts' references, duplicates kept, no media counts.
    const auto metadata = temp.file ("out/Drums (refs).bankbundle");
    ASSERT_TRUE (exportTo (metadata, false, error)) << error;
    plan = planOf (metadata);
    EXPECT_EQ (plan.packageExtension, "bankbundle") << "another extension still validates";
    EXPECT_EQ (plan.integrityState, 0);
    // Four carts give three references: the pad without a file has none, while the two carts on
    // kick.wav keep one each.
    ASSERT_EQ (plan.mediaReferences.size(), 3u);
    EXPECT_EQ (plan.mediaReferences[0].mediaAssetId, "asset-0") << "in slot order";
    EXPECT_EQ (plan.mediaReferences[1].filePath, temp.file ("audio/lost.wav").getFullPathName());
    EXPECT_EQ (plan.mediaReferences[2].filePath, kick.getFullPathName());
    EXPECT_FALSE (plan.mediaReferencesUnreadable);
    EXPECT_EQ (plan.mediaItemCount + plan.mediaToCopyCount + plan.mediaMissingCount, 0);
}

// Each part alters one thing in an exported package and checks how the plan reports it. Some
// changes end the plan with a failure kind; others let it succeed and show only in the integrity
// state, the counts or the notices.
TEST_F (BankPackageFiles, PlansOfMutatedPackages)
{
    const auto original = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (original, true, error)) << error;
    const auto mutated = temp.file ("out/Mutated.plinovabankpkg");
    // The cases below edit these texts by exact match, and String::replace returns its input
    // unchanged when nothing matches. They therefore depend on the writer's spacing, such as one
    // space after the colon; if that changes, the edits quietly stop taking effect.
    const auto descriptor = test::entryText (original, "plinova-bank.json");
    const auto manifest = test::entryText (original, "manifest.json");
    const auto mediaPath = test::entryNames (original)[4];

    struct Case
    {
        const char* what;
        juce::String entry;
        juce::var text; // void drops the entry
        bool planned;
        // As the cases below show: 0 for a plan that was made, 1 for a damaged package or an
        // unusable value, 2 for a package type that is not supported and 3 for a format version
        // that is not accepted.
        int failureKind;
        juce::String error;
        int integrity = 2; // rewritten entries no longer match the checksums
    };
    const juce::String damaged = "This package appears incomplete or damaged and cannot be imported safely.";
    const juce::String newer = "This package was created by a newer Plinova package format and cannot be imported safely.";
    const juce::String unsupported = "This package type is not supported by this version of Plinova.";
    // A single-quoted string holding a double quote, then 200,000 levels.
    const juce::String hiddenNesting = "['\"', " + juce::String::repeatedString ("[", 200000);
    // Only the major version counts: "1.3" plans like "1", while "2" and "0.9" are both refused
    // with the text about a newer format. The package type may be absent from one descriptor, but
    // a differing one is refused. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits,
    // exactly the true missing count, so only a range check on the full number can notice it.
    const std::vector<Case> cases {
        { "version 1.3", "plinova-bank.json", descriptor.replace ("\"package_format_version\": \"1\"", "\"package_format_version\": \"1.3\""), true, 0, {}, 2 },
        { "version 2", "plinova-bank.json", descriptor.replace ("\"package_format_version\": \"1\"", "\"package_format_version\": \"2\""), false, 3, newer },
        { "version 0.9", "plinova-bank.json", descriptor.replace ("\"package_format_version\": \"1\"", "\"package_format_version\": \"0.9\""), false, 3, newer },
        { "no version", "plinova-bank.json", descriptor.replace ("\"package_format_version\": \"1\", ", ""), false, 1, damaged },
        { "type only in the descriptor", "manifest.json", manifest.replace ("\"package_type\": \"plinova.package.bank\", ", ""), true, 0, {} },
        { "a Set package type", "manifest.json", manifest.replace ("plinova.package.bank", "plinova.package.set"), false, 2, unsupported },
        { "descriptor not an object", "plinova-bank.json", "[1, 2]", false, 1, damaged },
        { "no Bank JSON", "bank-data/bank.json", juce::var(), false, 1, damaged },
        { "no checksums", "checksums/files.sha256", juce::var(), true, 0, {}, 1 },
        { "a count written as text", "manifest.json", manifest.replace ("\"media_count\": 2", "\"media_count\": \"lots\""),
          false, 1, "The package's manifest.json gives \"media_count\" as \"lots\", which is not a whole number from 0 to "
                    "2147483647." },
        { "a count past 32 bits", "manifest.json",
          manifest.replace ("\"missing_media_count\": 1", "\"missing_media_count\": 4294967297"), false, 1,
          "The package's manifest.json gives \"missing_media_count\" as 4294967297, which is not a whole number from 0 "
          "to 2147483647." },
    };
    for (const auto& c : cases)
    {
        // Starts from the untouched export each time, so the changes do not add up. The same
        // output file is overwritten, which is why one file name fits the technical message of
        // every case.
        rewriteBankPackage (original, c.entry, c.text, mutated);
        bool ok = false;
        const auto plan = planOf (mutated, {}, nullptr, nullptr, &ok);
        EXPECT_EQ (ok, c.planned) << c.what;
        EXPECT_EQ (plan.failureKind, c.failureKind) << c.what;
        EXPECT_EQ (plan.errorMessage, c.error) << c.what;
        EXPECT_EQ (lastPlanError, c.error) << c.what;
        // A checksum mismatch does not make planning fail: the call succeeds with an empty error,
        // and the refusal is carried by the integrity state and a notice. A caller that looks only
        // at the return value would miss it.
        if (c.planned)
        {
            EXPECT_EQ (plan.integrityState, c.integrity) << c.what;
            EXPECT_TRUE (plan.notices.joinIntoString ("|").contains (
                c.integrity == 1 ? "This package was created before checksums were added. Plinova can validate the "
                                   "structure but cannot verify file integrity."
                                 : "This package failed integrity validation and cannot be imported safely: "))
                << c.what;
        }
        else
        {
            EXPECT_EQ (plan.validationReport.severity, 2) << c.what;
            EXPECT_EQ (plan.validationReport.userMessage, c.error) << c.what;
            EXPECT_EQ (plan.validationReport.technicalMessage,
                       "Bank Package structural validation failed for Mutated.plinovabankpkg") << c.what;
            EXPECT_EQ (plan.validationReport.packagePath, mutated.getFullPathName()) << c.what;
        }
    }

    // JSON nested 200,000 levels behind a quote, under a checksum manifest it matches.
    for (const char* entry : { "plinova-bank.json", "manifest.json" })
    {
        // A depth check that knew only double quotes would take all that follows the quote for
        // string text and count no brackets. New checksums rule out a mismatch as the reason for
        // the refusal.
        rewriteBankPackage (original, entry, hiddenNesting, mutated, true);
        const auto plan = planOf (mutated);
        EXPECT_EQ (plan.failureKind, 1) << entry;
        EXPECT_EQ (plan.errorMessage, damaged) << entry;
    }

    // Both lack the type: unsupported.
    rewriteBankPackage (original, "manifest.json", manifest.replace ("\"package_type\": \"plinova.package.bank\", ", ""),
                        mutated);
    // Each rewrite changes one entry, so dropping the type from both descriptors takes two passes.
    // The second writes to a new file because its input is still open for reading at that point.
    const auto noType = mutated.getSiblingFile ("NoType.plinovabankpkg");
    rewriteBankPackage (mutated, "plinova-bank.json", descriptor.replace ("\"package_type\": \"plinova.package.bank\", ", ""),
                        noType);
    EXPECT_EQ (planOf (noType).failureKind, 2);

    // The tampered media entry under the original checksum manifest.
    rewriteBankPackage (original, mediaPath, "other bytes", mutated);
    auto plan = planOf (mutated);
    // Exactly one mismatch: the other entries were copied byte for byte and still agree with the
    // old manifest.
    EXPECT_EQ (plan.integrityMismatchedCount, 1);
    EXPECT_EQ (plan.validationReport.mismatchedFileCount, 1);
    EXPECT_TRUE (plan.integrityMessage.isNotEmpty());
    EXPECT_TRUE (plan.notices.contains ("This package failed integrity validation and cannot be imported safely: "
                                        + plan.integrityMessage));

    // An unsafe media path counts as invalid; a Bank JSON without carts leaves
    // references unreadable.
    const auto items = test::entryText (original, "media/media-manifest.json");
    rewriteBankPackage (original, "media/media-manifest.json", items.replace (mediaPath, "media/assets/../../evil.wav"),
                        mutated);
    plan = planOf (mutated);
    // The two ".." steps lead out of the assets folder, so the item counts as invalid and is taken
    // out of the files to copy instead of being listed under both.
    EXPECT_EQ (plan.mediaInvalidCount, 1);
    EXPECT_EQ (plan.mediaToCopyCount, 0);
    const auto metadata = temp.file ("out/Meta.plinovabankpkg");
    ASSERT_TRUE (exportTo (metadata, false, error));
    rewriteBankPackage (metadata, "bank-data/bank.json", "{\"name\": \"Drums\"}", mutated);
    plan = planOf (mutated);
    // The flag separates a payload whose carts could not be read from a Bank that simply refers to
    // no files; the list is empty in both cases.
    EXPECT_TRUE (plan.mediaReferencesUnreadable);
    EXPECT_TRUE (plan.mediaReferences.empty());
    ASSERT_EQ (plan.routing.banks.size(), 1u);
    EXPECT_TRUE (plan.routing.banks[0].routingOverride) << "an absent routing mode is an override";

    // A JSON entry the import reads but the bounded reader refuses fails the
    // plan with the reader's reason, under checksums that match it: the plan
    // must not promise what the import cannot read.
    const struct
    {
        // The payload is tried in both kinds of package, because a plan reads it with or without
        // media. The media list exists only in the export made with media.
        juce::File package;
        const char* entry;
    } unreadable[] = { { original, "media/media-manifest.json" }, { metadata, "bank-data/bank.json" },
                       { original, "bank-data/bank.json" } };
    for (const auto& u : unreadable)
    {
        rewriteBankPackage (u.package, u.entry, hiddenNesting, mutated, true);
        bool ok = true;
        plan = planOf (mutated, temp.file ("store"), nullptr, nullptr, &ok);
        EXPECT_FALSE (ok) << u.entry;
        EXPECT_EQ (plan.errorMessage, "The package entry \"" + juce::String (u.entry)
                                          + "\" cannot be read: JSON nested deeper than 256 levels.")
            << u.entry;
        EXPECT_EQ (plan.validationReport.userMessage, plan.errorMessage);
        EXPECT_EQ (plan.integrityCheckedCount, 0) << "refused before it is verified";
    }

    // Not a zip at all, and not there.
    mutated.replaceWithText ("not a zip");
    // A file that is not a zip and a path with no file behind it give the same message as a
    // damaged package.
    EXPECT_EQ (planOf (mutated).errorMessage, damaged);
    EXPECT_EQ (planOf (temp.file ("none.plinovabankpkg")).errorMessage, damaged);
}

// A Bank package with one more media entry, named "media/assets/", the
// overlong form of 'A' a thousand times, ".wav": opening, verifying and
// planning it refuse it and say which entry, and nothing is unpacked.
TEST_F (BankPackageFiles, AnEntryNamedInOverlongFormsIsRefusedWithItsPosition)
{
    const auto original = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (original, true, error)) << error;
    std::vector<test::PackageEntry> entries;
    {
        PackageArchiveReader reader;
        juce::String reason;
        ASSERT_EQ (reader.open (original, reason), PackageArchiveReader::OpenResult::ok) << reason;
        for (int i = 0; i < reader.getNumEntries(); ++i)
        {
            const auto& name = reader.getEntry (i).name;
            // Left out because the package is written again below with a fresh checksum manifest
            // that covers the added entry.
            if (name == packageIntegrity::checksumManifestPath)
                continue;
            juce::MemoryBlock data;
            // The second argument caps the unpacked size at 1 MiB, far above the 2000 bytes of the
            // largest file here.
            ASSERT_TRUE (reader.readEntryBytes (name, 1 << 20, data, reason)) << reason;
            entries.push_back ({ name, data });
        }
    }
    // The entry is first written under an ordinary name, so that the package is complete and has
    // its checksums. The bytes of the name are changed in the finished file afterwards.
    entries.push_back (test::packageTextEntry (test::overlongEntryStandIn(), juce::String::repeatedString ("kick", 500)));
    const auto hostile = temp.file ("out/Overlong.plinovabankpkg");
    test::writeTestPackage (hostile, entries, true);
    ASSERT_TRUE (test::giveOverlongEntryName (hostile));
    // Positions count from 0. Five entries are left without the old checksum manifest, the added
    // one makes six, and the message must name entry 5.
    const auto reason = "the name of entry " + juce::String ((int) entries.size() - 1) + " is not UTF-8 text";

    PackageArchiveReader reader;
    juce::String openReason;
    EXPECT_EQ (reader.open (hostile, openReason), PackageArchiveReader::OpenResult::damaged);
    EXPECT_EQ (openReason, reason);
    // Verification puts its own words in front of the reader's reason, so the position of the
    // entry survives there as well.
    EXPECT_EQ (packageIntegrity::verifyPackageFile (hostile, nullptr, {}).message, "Package archive is damaged: " + reason);

    // Has to exist before the plan is made. The plan's message is the general one for damaged
    // packages; which entry was at fault is found only in the log.
    test::LogCapture log;
    const auto store = temp.file ("store");
    bool ok = true;
    const auto plan = planOf (hostile, store, nullptr, nullptr, &ok);
    EXPECT_FALSE (ok);
    EXPECT_EQ (plan.failureKind, 1);
    EXPECT_EQ (plan.errorMessage, PackageArchiveReader::damagedPackageMessage);
    EXPECT_FALSE (log.linesStartingWith ("[package.read] Overlong.plinovabankpkg is damaged: " + reason).isEmpty());
    Bank bankOut;
    std::vector<Cart> cartsOut;
    BankPackage::ImportResult extracted;
    EXPECT_FALSE (BankPackage::extractPayload (hostile, store, bankOut, cartsOut, extracted, error, nullptr, nullptr));
    // Counts folders as well as files, so not even an empty asset folder may be left behind.
    EXPECT_EQ (store.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (BankPackageFiles, PlanningCancels)
{
    const auto package = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (package, true, error)) << error;

    const CancelToken canceled (std::make_shared<std::atomic<bool>> (true));
    bool ok = true;
    planOf (package, {}, nullptr, &canceled, &ok);
    EXPECT_FALSE (ok);
    EXPECT_EQ (lastPlanError, "Bank package verification canceled");

    // During the media count, and inside the checksum verification.
    for (const auto& [after, text] : { std::pair { 1, "Bank package verification canceled" },
                                       std::pair { 3, "Package verification canceled" } })
    {
        // With 1 the second poll cancels, with 3 the fourth. The differing texts show who noticed:
        // the planner names a Bank package, while the checksum verifier's more general text is
        // passed on unchanged. A new poll earlier in the plan would move both points and these
        // numbers with them.
        int asked = 0;
        // The variable is captured through an initialiser because C++17 does not let a lambda
        // capture a structured binding directly.
        const CancelToken late (std::function<bool()> ([&asked, after = after] { return ++asked > after; }));
        const auto plan = planOf (package, {}, nullptr, &late, &ok);
        EXPECT_FALSE (ok);
        EXPECT_EQ (lastPlanError, juce::String (text)) << after;
    }
}

// Extracts the same package twice into one store: the first run copies the media, the second finds
// it there. Packing folds the two spellings of kick.wav into one item, but relinking compares the
// exact text of the path, so only one of the two carts is pointed at the new file.
TEST_F (BankPackageFiles, ExtractionPublishesMediaOnceAndRelinksExactPaths)
{
    const auto package = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (package, true, error)) << error;
    const auto store = temp.file ("store");

    for (const bool second : { false, true })
    {
        Bank extracted;
        std::vector<Cart> extractedCarts;
        BankPackage::ImportResult imported;
        double fraction = 0.0;
        ASSERT_TRUE (BankPackage::extractPayload (package, store, extracted, extractedCarts, imported, error,
                                                  &fraction, nullptr))
            << error;
        // The Bank comes back without a place in any Set: id, index and stable id are at their
        // blank values. The fingerprint and the id of the source package do travel with it.
        EXPECT_EQ (extracted.id, -1);
        EXPECT_EQ (extracted.index, 0);
        EXPECT_EQ (extracted.name, "Drums");
        EXPECT_TRUE (extracted.stableBankId.isEmpty());
        EXPECT_EQ (extracted.bankFingerprint, "bankfp2:drums");
        EXPECT_EQ (extracted.sourcePackageId, result.packageId);
        EXPECT_EQ (imported.sourcePackageId, result.packageId);
        EXPECT_TRUE (imported.mediaManifestRead);
        EXPECT_EQ (imported.missingCount, 1);
        EXPECT_EQ (imported.copiedCount, second ? 0 : 1);
        EXPECT_EQ (imported.reusedCount, second ? 1 : 0);
        // The file is handed on for registration in both runs, also when it was reused from the
        // store and not copied.
        ASSERT_EQ (imported.pendingRegistrations.size(), 1u);
        const auto local = imported.pendingRegistrations[0].localFile;
        EXPECT_TRUE (local.isAChildOf (store));
        EXPECT_TRUE (local.existsAsFile());
        // Keyed by the new local path, with the original path as the value, not the other way
        // round.
        EXPECT_EQ (imported.relinkedPaths[local.getFullPathName()], kick.getFullPathName());

        ASSERT_EQ (extractedCarts.size(), 4u);
        std::map<juce::String, juce::String> pathByName;
        for (const auto& cart : extractedCarts)
        {
            EXPECT_EQ (cart.id, -1);
            pathByName[cart.name] = cart.filePath;
        }
        // Only the exact original path is relinked; the back-slashed one stays.
        EXPECT_EQ (pathByName["Kick"], local.getFullPathName());
        EXPECT_EQ (pathByName["Kick again"], kick.getFullPathName().replaceCharacter ('/', '\\'));
        EXPECT_EQ (pathByName["Lost"], temp.file ("audio/lost.wav").getFullPathName());
        EXPECT_TRUE (pathByName["Silent"].isEmpty());
    }
}

// FLAC files made to claim more audio than their frames hold read no longer
// for coming in a Bank package: the file the import puts in place, which
// its cart then names, reads as the frames it holds, as the file itself.
TEST_F (BankPackageFiles, AForgedFlacReadsNoLongerForComingInAPackage)
{
    const auto& files = test::forgedFlacFiles();
    // Guards against an empty list, with which the loop below would pass without testing anything.
    ASSERT_FALSE (files.empty());
    const auto formats = makeProgramAudioFormatManager();
    for (const auto& forged : files)
    {
        SCOPED_TRACE (forged.name);
        const auto source = temp.file ("audio").getChildFile (forged.name);
        ASSERT_TRUE (source.replaceWithData (forged.bytes.data(), forged.bytes.size()));
        // Drops the carts made in SetUp, so each package holds a single cart and one media file.
        carts.clear();
        addCart (0, "Forged", source.getFullPathName());
        const auto package = temp.file ("out").getChildFile (juce::String (forged.name) + ".plinovabankpkg");
        juce::String error;
        ASSERT_TRUE (exportTo (package, true, error)) << error;

        Bank extracted;
        std::vector<Cart> extractedCarts;
        BankPackage::ImportResult imported;
        ASSERT_TRUE (extractToStore (package, extracted, extractedCarts, imported, error)) << error;
        ASSERT_EQ (extractedCarts.size(), 1u);
        const juce::File local (extractedCarts[0].filePath);
        ASSERT_TRUE (local.existsAsFile());
        // Ensures that the reader below opens the copy in the store and not the file that was
        // packed.
        EXPECT_NE (local, source);
        const auto reader = createReaderForAudioFile (*formats, local);
        ASSERT_NE (reader, nullptr);
        // The length must lie between two bounds: no more samples than the file holds, and no
        // fewer than the part its fixture says can be relied on. A single exact figure is not
        // asked for.
        EXPECT_LE (reader->lengthInSamples, forged.held);
        EXPECT_GE (reader->lengthInSamples, forged.trusted);
    }
}

// Extracts with a map that knows a library copy of the kick file. The library wins over both the
// package and the store, so the cart ends up with the library path on each run.
TEST_F (BankPackageFiles, ExtractionWithLocalMediaPointsAtTheLibraryFile)
{
    const auto package = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (package, true, error)) << error;
    const auto libraryFile = temp.file ("library/kick.wav");
    libraryFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (kick.copyFileTo (libraryFile));
    const BankPackage::LocalMediaMap map { { canonicalisePathKey (kick.getFullPathName()),
                                             libraryFile.getFullPathName() } };

    // The second run finds the file in the store already: the one item is
    // still counted once.
    for (const bool second : { false, true })
    {
        SCOPED_TRACE (second ? "store holds the file" : "fresh store");
        Bank extracted;
        std::vector<Cart> extractedCarts;
        BankPackage::ImportResult imported;
        ASSERT_TRUE (BankPackage::extractPayloadWithLocalMedia (package, temp.file ("store"), &map, extracted,
                                                                extractedCarts, imported, error, nullptr, nullptr))
            << error;
        // A file already in the library needs no registration. Reuse from the store is different:
        // the extraction test above still expects one pending entry for it.
        EXPECT_TRUE (imported.pendingRegistrations.empty());
        EXPECT_EQ (imported.reusedCount, 1);
        EXPECT_EQ (imported.copiedCount, 0);
        EXPECT_EQ (imported.relinkedPaths[libraryFile.getFullPathName()], kick.getFullPathName());
        // Looks for "Kick" by name, since it is the cart whose path matches the packed item
        // exactly. The result is checked against end() before it is used.
        const auto kickCart = std::find_if (extractedCarts.begin(), extractedCarts.end(),
                                            [] (const Cart& cart) { return cart.name == "Kick"; });
        ASSERT_NE (kickCart, extractedCarts.end());
        EXPECT_EQ (kickCart->filePath, libraryFile.getFullPathName());
    }
}

// Every refusal must leave no carts and no store folder behind. The rewritten packages keep their
// old checksums, so they would not verify either; the expected texts show that the payload and the
// media list are judged before any checksum complaint.
TEST_F (BankPackageFiles, ExtractionRefusals)
{
    const auto package = temp.file ("out/Drums.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (package, true, error)) << error;
    const auto noPayload = temp.file ("out/none.plinovabankpkg");
    rewriteBankPackage (package, "bank-data/bank.json", juce::var(), noPayload);
    const auto notObject = temp.file ("out/array.plinovabankpkg");
    rewriteBankPackage (package, "bank-data/bank.json", juce::var ("[1, 2]"), notObject);
    const auto hiddenNesting = temp.file ("out/deep.plinovabankpkg");
    // Valid at the top as an object, with the deep nesting placed after a single-quoted double
    // quote, as in the planning test.
    rewriteBankPackage (package, "bank-data/bank.json", "{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000), hiddenNesting);
    const CancelToken canceled (std::make_shared<std::atomic<bool>> (true));

    // Payloads a Set cannot hold: carts sharing a slot, a slot off the grid.
    const auto withCartSlots = [&] (const char* name, int firstSlot, int secondSlot)
    {
        // Carts are stored in slot order, so positions 0 and 1 are "Kick again" and "Silent", the
        // names that the expected messages quote.
        auto payload = test::entryJson (package, "bank-data/bank.json");
        auto* list = payload["carts"].getArray();
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // lambda that returns a file.
        EXPECT_NE (list, nullptr);
        (*list)[0].getDynamicObject()->setProperty ("slot", firstSlot);
        (*list)[1].getDynamicObject()->setProperty ("slot", secondSlot);
        const auto out = temp.file (juce::String ("out/") + name + ".plinovabankpkg");
        rewriteBankPackage (package, "bank-data/bank.json", juce::JSON::toString (payload, true), out);
        return out;
    };
    // No other cart uses slot 5, so the clash is between these two carts alone.
    const auto sharedSlot = withCartSlots ("shared", 5, 5);
    // A grid of 4 x 6 has slots 0 to 23, which makes 24 the first one outside it. The second cart
    // keeps its slot 1, so nothing else is wrong.
    const auto offGrid = withCartSlots ("offgrid", 24, 1);
    // A media list that names its one file again and again.
    auto manifest = test::entryJson (package, "media/media-manifest.json");
    auto* items = manifest["items"].getArray();
    ASSERT_NE (items, nullptr);
    // Copied before the loop, since the array itself grows with each round. Its two items added
    // 500 times to the original two make 1002.
    const auto once = *items;
    for (int i = 0; i < 500; ++i)
        items->addArray (once);
    const auto repeated = temp.file ("out/repeated.plinovabankpkg");
    rewriteBankPackage (package, "media/media-manifest.json", juce::JSON::toString (manifest, true), repeated);
    // Media lists the reader refuses or that list nothing: imported without
    // them the carts would keep the paths of the machine that made the package.
    const auto deepMedia = temp.file ("out/deep-media.plinovabankpkg");
    rewriteBankPackage (package, "media/media-manifest.json", "{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000),
                        deepMedia);
    const auto noItems = temp.file ("out/no-items.plinovabankpkg");
    rewriteBankPackage (package, "media/media-manifest.json", "{\"media_format_version\": 1}", noItems);
    // A slot the decoder refuses, quoted as written.
    const auto slotAsText = [&] (const juce::var& slot)
    {
        auto payload = test::entryJson (package, "bank-data/bank.json");
        payload["carts"].getArray()->getReference (0).getDynamicObject()->setProperty ("slot", slot);
        // The hash of the slot's text gives each variant its own file name.
        const auto out = temp.file ("out/slot-" + juce::String (slot.toString().hashCode()) + ".plinovabankpkg");
        rewriteBankPackage (package, "bank-data/bank.json", juce::JSON::toString (payload, true), out);
        return out;
    };
    const auto seven = slotAsText ("seven");
    // The value is 2^32 + 1 and would turn into slot 1 if cut to 32 bits, so the decoder has to
    // check the range before it narrows the number.
    const auto wide = slotAsText (juce::int64 (4294967297));

    // A package file that does not exist gets the same text as one without a payload, since
    // extraction reports the entry it could not read.
    const struct
    {
        juce::File file;
        const CancelToken* cancel;
        juce::String text;
    } cases[] = {
        { package, &canceled, "Bank package import canceled" },
        { noPayload, nullptr, "Package is missing bank-data/bank.json" },
        { temp.file ("out/absent.plinovabankpkg"), nullptr, "Package is missing bank-data/bank.json" },
        { notObject, nullptr, "Bank payload is not a JSON object" },
        { sharedSlot, nullptr, "Cue pads \"Kick again\" and \"Silent\" of Bank \"Drums\" are both in slot 5." },
        { offGrid, nullptr, "Cue pad \"Kick again\" of Bank \"Drums\" is in slot 24, outside the Bank's 4 x 6 grid." },
        { repeated, nullptr, "The package's media list names \"" + kick.getFullPathName()
                                 + "\" more than once; the package cannot be imported safely." },
        { hiddenNesting, nullptr, "Bank payload is not a JSON object: JSON nested deeper than 256 levels" },
        { deepMedia, nullptr,
          "The package entry \"media/media-manifest.json\" cannot be read: JSON nested deeper than 256 levels." },
        { noItems, nullptr, "The package entry \"media/media-manifest.json\" cannot be read: it has no list of \"items\"." },
        { seven, nullptr, "Cue pad \"Kick again\" of Bank \"Drums\" gives \"slot\" as \"seven\", which is not a whole "
                          "number from -2147483648 to 2147483647." },
        { wide, nullptr, "Cue pad \"Kick again\" of Bank \"Drums\" gives \"slot\" as 4294967297, which is not a whole "
                         "number from -2147483648 to 2147483647." },
    };
    for (const auto& c : cases)
    {
        Bank extracted;
        std::vector<Cart> extractedCarts;
        BankPackage::ImportResult imported;
        // Cleared so that the text compared below is the one set by this case.
        error.clear();
        EXPECT_FALSE (BankPackage::extractPayload (c.file, temp.file ("store"), extracted, extractedCarts, imported,
                                                   error, nullptr, c.cancel));
        EXPECT_EQ (error, c.text) << c.file.getFileName();
        EXPECT_TRUE (extractedCarts.empty());
    }
    // Nothing of the refused packages reached the store.
    EXPECT_FALSE (temp.file ("store").exists());

    // The preview refuses the same packages with the same text, before any
    // verification; a payload that is not an object it names by its entry.
    for (const auto& c : cases)
        if (c.cancel == nullptr && c.file.existsAsFile() && ! c.text.startsWith ("Package is"))
        {
            // The planner and the extractor word two of the refusals differently: the planner
            // names the entry, where the extractor speaks of the Bank payload. The remaining texts
            // must be identical in both.
            const auto expected = c.file == notObject ? juce::String ("The package entry \"bank-data/bank.json\" cannot be "
                                                                      "read: it is not a JSON object.")
                                  : c.file == hiddenNesting ? juce::String ("The package entry \"bank-data/bank.json\" "
                                                                            "cannot be read: JSON nested deeper than 256 "
                                                                            "levels.")
                                                            : c.text;
            bool ok = true;
            const auto plan = planOf (c.file, temp.file ("store"), nullptr, nullptr, &ok);
            EXPECT_FALSE (ok) << c.file.getFileName();
            EXPECT_EQ (lastPlanError, expected);
            EXPECT_EQ (plan.validationReport.userMessage, expected);
            // Zero checked entries show that the plan stopped before it began to verify checksums.
            EXPECT_EQ (plan.integrityCheckedCount, 0);
        }
}

// A Bank holding minutes of digital silence (a hold cue) packs into almost
// nothing; how much an entry shrank says nothing about hostility, so such a
// package plans and imports. Only the declared sizes against the free space
// and the largest file a package may carry decide.
TEST_F (BankPackageFiles, SilentAudioImportsHoweverWellItPacked)
{
    // 20 << 20 bytes are 20 MiB, set to zero by the second argument. No audio header is written,
    // as neither planning nor extraction needs one here.
    juce::MemoryBlock silence (20 << 20, true);
    ASSERT_TRUE (kick.replaceWithData (silence.getData(), silence.getSize()));
    const auto package = temp.file ("out/Hold.plinovabankpkg");
    juce::String error;
    ASSERT_TRUE (exportTo (package, true, error)) << error;
    // Being under 1 MiB means that the package shrank by more than 20 to 1, so a limit on the
    // packing ratio at or below that would refuse it.
    ASSERT_LT (package.getSize(), 1 << 20) << "a thousandfold smaller than what it unpacks to";

    bool ok = false;
    const auto plan = planOf (package, temp.file ("store"), nullptr, nullptr, &ok);
    ASSERT_TRUE (ok) << lastPlanError;
    EXPECT_EQ (plan.integrityState, 0);
    // Still one file to copy: the other item, lost.wav, is missing and holds no data.
    EXPECT_EQ (plan.mediaToCopyCount, 1);

    Bank extracted;
    std::vector<Cart> extractedCarts;
    BankPackage::ImportResult imported;
    ASSERT_TRUE (extractToStore (package, extracted, extractedCarts, imported, error)) << error;
    EXPECT_EQ (imported.copiedCount, 1);
    ASSERT_EQ (imported.pendingRegistrations.size(), 1u);
    // The stored file has its full 20 MiB again, so the unpacking was not cut short at some
    // smaller limit.
    EXPECT_EQ (imported.pendingRegistrations[0].localFile.getSize(), juce::int64 (20 << 20));
}

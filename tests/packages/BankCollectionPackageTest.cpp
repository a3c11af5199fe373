/*
 * Tests the Bank Collection package from end to end by exporting Banks and carts, reading the zip
 * back, and then validating, planning and extracting it. The fixture builds three Banks with
 * parallel cart lists on disk, and its tests export them through one helper that leaves its
 * outcome in shared members. Tests without the fixture write small packages by hand, so that one
 * defect at a time reaches the reader. Refusals are compared by their text, and the plan and the
 * extraction are often run on the same package to show that neither lets through what it must
 * refuse. Each test works in its own temporary folder.
 */
#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankCollectionPackage.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageJson.h"
#include "packages/PackageTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Three Banks of one Set. "Drums" and "Loops" both use shared.wav (once with
// backslashes); "Loops" also names a file that does not exist; "Empty" has
// no carts; one cart of "Drums" has no file.
class BankCollectionFiles : public ::testing::Test
{
protected:
    // Builds the data that the counts in the tests rest on: three Banks with five carts, of which
    // four have a path. Those four paths name three distinct files, two present and one missing.
    // Adding a cart or a file here changes the expected numbers in most fixture tests.
    void SetUp() override
    {
        // The audio folder has to exist before the two files are written into it.
        shared.getParentDirectory().createDirectory();
        // The two files differ in content and length, 2400 and 1500 bytes, so a mix-up between
        // them shows when contents are compared.
        shared.replaceWithText (juce::String::repeatedString ("shared", 400));
        other.replaceWithText (juce::String::repeatedString ("other", 300));
        addBank ("Drums", "stable-a", "bankfp2:a");
        addBank ("Loops", "stable-b", "bankfp2:b");
        addBank ("Empty", "stable-c", "bankfp2:c");
        // Only "Loops" gets routing values that differ from the defaults. The descriptor test
        // reads them back as 1, 4 and true, and the plan test expects a routing override for this
        // Bank and none for "Drums".
        banks[1].defaultRoutingMode = 1;
        banks[1].defaultOutputBus = 4;
        banks[1].defaultCueToHeadphones = true;
        addCart (0, 0, "Shared hit", shared.getFullPathName());
        addCart (0, 1, "Other", other.getFullPathName());
        addCart (0, 2, "Silent", {});
        // This is the same file as in "Shared hit" under another spelling. The exporter has to
        // treat both spellings as one path, or the media counts would rise from three to four.
        addCart (1, 0, "Shared loop", shared.getFullPathName().replaceCharacter ('/', '\\'));
        // The file lost.wav is never created, which makes it the one missing media file. Slot 3
        // also leaves a gap after slot 0, so slots and list positions differ in this Bank.
        addCart (1, 3, "Lost", temp.file ("audio/lost.wav").getFullPathName());
    }

    // Appends a Bank together with its empty cart list, keeping both vectors the same length, as
    // the exporter demands. Id and index are taken after the append: the first Bank gets id 11 and
    // index 0, the second id 12 and index 1. An id can therefore not pass for a position.
    void addBank (const juce::String& name, const juce::String& stableId, const juce::String& fingerprint)
    {
        auto& bank = banks.emplace_back();
        bank.id = (int) banks.size() + 10;
        bank.index = (int) banks.size() - 1;
        bank.name = name;
        bank.stableBankId = stableId;
        bank.bankFingerprint = fingerprint;
        carts.emplace_back();
    }

    // Takes the position of the Bank, not its id, and looks the id up for the cart. The Bank must
    // have been added before, since both vectors are indexed without a check. An empty path makes
    // a cart without media.
    void addCart (size_t bank, int slot, const juce::String& name, const juce::String& path)
    {
        auto& cart = carts[bank].emplace_back();
        cart.bankId = banks[bank].id;
        cart.slot = slot;
        cart.name = name;
        cart.filePath = path;
        cart.mediaAssetId = "asset-" + name;
    }

    // Runs one export of the fixture's current lists, so a test can alter banks and carts first
    // and have the exporter see just that state. The outcome lands in the members result and
    // reports, which the next call reuses; read them before exporting again.
    bool exportTo (const juce::File& destination, bool includeMedia, juce::String& error,
                   const CancelToken* cancel = nullptr)
    {
        BankCollectionPackage::ExportOptions options;
        options.includeMedia = includeMedia;
        // The collection name differs from the Set name "Friday Show" passed below, so swapping
        // the two fields would fail the tests.
        options.collectionName = "Show collection";
        // Stages and phases are gathered by callbacks, so they are emptied first to keep the
        // records of an earlier export out of this one.
        reports.clear();
        return BankCollectionPackage::exportCollection (destination, "Friday Show", "set-stable-1", banks,
                                                        test::cartPointers (carts), options, result, error, &progress,
                                                        reports.onStage(), cancel, reports.perfHook());
    }

    // Must stay declared before shared and other: members are initialised in the order of
    // declaration, and both files take their paths from this folder.
    test::TempFolder temp;
    juce::File shared = temp.file ("audio/shared.wav");
    juce::File other = temp.file ("audio/other.wav");
    std::vector<Bank> banks;
    std::vector<std::vector<Cart>> carts;
    BankCollectionPackage::ExportResult result;
    double progress = 0.0;
    test::ExportReports reports;
};

// A package of the given entries and one Bank file with checksums, for the reader's refusals.
juce::File handMadeCollection (const juce::File& file, const juce::String& manifest, const juce::String& descriptor)
{
    // An empty manifest or descriptor leaves that entry out of the package altogether, which is
    // how a test asks for a package lacking it. The Bank file is written in either case, and it
    // holds a name but no carts.
    std::vector<test::PackageEntry> entries;
    if (manifest.isNotEmpty())
        entries.push_back (test::packageTextEntry ("manifest.json", manifest));
    if (descriptor.isNotEmpty())
        entries.push_back (test::packageTextEntry ("bank-collection/collection-export.json", descriptor));
    entries.push_back (test::packageTextEntry ("bank-collection/banks/bank-001.json", "{\"name\": \"Hits\"}"));
    test::writeTestPackage (file, entries, true);
    return file;
}

// The package's entries with one Bank file replaced by `text`, under checksums made anew.
juce::File withBankFileText (const juce::File& package, const juce::String& bankFile, const juce::String& text,
                             const juce::File& out)
{
    std::vector<test::PackageEntry> entries;
    PackageArchiveReader reader;
    juce::String reason;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ (reader.open (package, reason), PackageArchiveReader::OpenResult::ok);
    for (int i = 0; i < reader.getNumEntries(); ++i)
    {
        const auto name = reader.getEntry (i).name;
        // The old checksum list holds the digest of the text being replaced. It is dropped here
        // and the writer adds a fresh one, so the altered Bank file gets past the integrity check
        // and reaches the JSON reader.
        if (name == packageIntegrity::checksumManifestPath)
            continue;
        juce::MemoryBlock data;
        // The byte count leaves out the terminating zero, so the entry holds exactly the given
        // text.
        if (name == bankFile)
            data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        else if (auto stream = reader.createStreamForEntry (i))
            stream->readIntoMemoryBlock (data);
        entries.push_back ({ name, data });
    }
    test::writeTestPackage (out, entries, true);
    return out;
}
} // namespace

// Pins the layout of a package without media: entry order, key order in both JSON files, counts,
// progress stages and checksums. Six entries come from the manifest, the descriptor, three Bank
// files and the checksum list.
TEST_F (BankCollectionFiles, MetadataOnlyExportHoldsSixEntriesInOrder)
{
    // The folder does not exist yet, so the export has to create it. The space in its name also
    // puts the quoting in the shell commands below to the test.
    const auto destination = temp.file ("new folder/Show.plinovapkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, false, error)) << error;
    EXPECT_EQ (test::entryNames (destination),
               juce::StringArray ({ "manifest.json", "bank-collection/collection-export.json",
                                    "bank-collection/banks/bank-001.json", "bank-collection/banks/bank-002.json",
                                    "bank-collection/banks/bank-003.json", "checksums/files.sha256" }));
    EXPECT_EQ (destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temp file left";

    const auto manifest = test::entryJson (destination, "manifest.json");
    const auto descriptor = test::entryJson (destination, "bank-collection/collection-export.json");
    // Joining the keys into one string makes their order part of the check, not just their
    // presence.
    EXPECT_EQ (test::keysOf (manifest).joinIntoString (","),
               "package_id,package_type,package_format_version,exported_at,export_mode,bank_count,cue_pad_count,"
               "media_included,media_count,missing_media_count,source_set_name,source_set_stable_id");
    EXPECT_EQ (test::keysOf (descriptor).joinIntoString (","),
               "package_format_version,package_type,exported_at,app_version,collection_name,source_set_name,"
               "source_set_stable_id,source_package_id,export_mode,notes,banks");
    EXPECT_EQ (manifest["package_type"].toString(), "plinova.package.bank_collection");
    EXPECT_EQ ((int) manifest["bank_count"], 3);
    EXPECT_EQ ((int) manifest["cue_pad_count"], 5);
    EXPECT_FALSE ((bool) manifest["media_included"]);
    // Four carts name files and one of those files is missing, yet both media counts stay 0,
    // because a metadata-only export does not report on media.
    EXPECT_EQ ((int) manifest["media_count"], 0);
    EXPECT_EQ ((int) manifest["missing_media_count"], 0);
    EXPECT_EQ (manifest["export_mode"].toString(), "metadata_only");
    EXPECT_EQ (manifest["source_set_name"].toString(), "Friday Show");
    EXPECT_EQ (manifest["package_id"].toString(), result.packageId);
    EXPECT_EQ (descriptor["source_package_id"].toString(), result.packageId);
    EXPECT_EQ (descriptor["collection_name"].toString(), "Show collection");
    // Both files must carry the same time, so the exporter has to take it once and not once per
    // file.
    EXPECT_EQ (descriptor["exported_at"], manifest["exported_at"]);
    EXPECT_EQ (result.bankCount, 3);
    EXPECT_EQ (result.cuePadCount, 5);
    EXPECT_FALSE (result.mediaIncluded);

    const auto* list = descriptor["banks"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 3);
    EXPECT_EQ (test::keysOf (list->getReference (1)).joinIntoString (","),
               "order,file,name,bank_fingerprint,source_stable_bank_id,default_routing_mode,default_output_bus,"
               "default_cue_to_hp,cue_pad_count");
    // The whole text of one entry is compared, which fixes key order and value types too. Note the
    // two ways of counting: order starts at 0 while the file number starts at 1, so the second
    // Bank has order 1 and file bank-002.json.
    EXPECT_EQ (PackageJson::toText (list->getReference (1)),
               "{\"order\": 1, \"file\": \"bank-collection/banks/bank-002.json\", \"name\": \"Loops\", "
               "\"bank_fingerprint\": \"bankfp2:b\", \"source_stable_bank_id\": \"stable-b\", "
               "\"default_routing_mode\": 1, \"default_output_bus\": 4, \"default_cue_to_hp\": true, "
               "\"cue_pad_count\": 2}");
    EXPECT_EQ ((int) list->getReference (2)["cue_pad_count"], 0);
    EXPECT_EQ ((int) list->getReference (0)["default_routing_mode"], 0);
    // A Bank without carts still gets its own file with an empty array. The key cannot be left
    // out, since getArray() gives a null pointer for anything that is not an array.
    EXPECT_EQ (test::entryJson (destination, "bank-collection/banks/bank-003.json")["carts"].getArray()->size(), 0);

    // The stages are compared as a full list in order. Without media the collecting stage must not
    // appear; the test with media expects it first.
    EXPECT_EQ (reports.stages, juce::StringArray ({ "Writing manifest...", "Writing package...",
                                                    "Verifying package integrity...", "Publishing package...",
                                                    "Export complete" }));
    // Only the start of a phase text is compared, so whatever follows these fields may vary from
    // run to run.
    EXPECT_TRUE (reports.phases["total"].startsWith ("ok=1 includeMedia=0 banks=3 media=0"))
        << reports.phases["total"];
    // The five payloads are the manifest, the descriptor and three Bank files. The checksum list
    // is the sixth entry but is not counted among them.
    EXPECT_TRUE (reports.phases["manifest_build"].startsWith ("payloads=5 banks=3"))
        << reports.phases["manifest_build"];

    // Outside tools agree: the descriptor names exactly the Bank entries, the checksums hold.
    juce::String output, entries;
    const auto q = test::shellQuote (destination.getFullPathName());
    // Needs unzip, jq, zipinfo and sha256sum on the machine running the tests. The two outputs are
    // compared as they come, so the Banks must stand in the descriptor in the same order as in the
    // zip.
    ASSERT_EQ (test::runCommand ("unzip -p " + q + " bank-collection/collection-export.json | jq -r '.banks[].file'",
                                 &output), 0);
    ASSERT_EQ (test::runCommand ("zipinfo -1 " + q + " | grep '^bank-collection/banks/'", &entries), 0);
    EXPECT_EQ (output, entries);
    const auto unpacked = temp.file ("unpacked");
    // The checksum list holds paths relative to the package root, hence the change of folder
    // before checking. With --strict a badly formed line counts as a failure too, where sha256sum
    // would otherwise just warn.
    ASSERT_EQ (test::runCommand ("unzip -q " + q + " -d " + test::shellQuote (unpacked.getFullPathName())
                                 + " && cd " + test::shellQuote (unpacked.getFullPathName())
                                 + " && sha256sum -c --strict checksums/files.sha256", &output), 0) << output;
}

TEST (BankCollectionEntryNames, PadToThreeDigitsAndKeepLongerPositions)
{
    // The index counts from 0 and the name from 1, so 11 gives 012. Three digits are a minimum:
    // 998 still fits as 999, while 1233 gives 1234 with nothing cut off.
    const std::vector<std::pair<int, const char*>> cases {
        { 0, "bank-collection/banks/bank-001.json" },
        { 11, "bank-collection/banks/bank-012.json" },
        { 998, "bank-collection/banks/bank-999.json" },
        { 1233, "bank-collection/banks/bank-1234.json" },
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ (BankCollectionPackage::bankEntryName (index), name) << index;
}

// Follows one file used by two Banks through export and import. It must be packed once, copied
// once and end up as the same local path in both carts.
TEST_F (BankCollectionFiles, SharedFileIsOneMediaEntryAndImportsToOneLocalFile)
{
    const auto destination = temp.file ("out/Show.plinovapkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, true, error)) << error;
    EXPECT_TRUE (result.mediaIncluded);
    // Four carts have a path, and the two spellings of shared.wav fold into one, leaving three
    // files. Two of them exist and are copied; lost.wav is counted as missing and does not fail
    // the export.
    EXPECT_EQ (result.copiedMediaCount, 2);
    EXPECT_EQ (result.missingMediaCount, 1);
    EXPECT_EQ (reports.stages[0], "Collecting referenced media...");
    // The count of cues covers all five carts, including "Silent", which has no file, while media
    // counts distinct files.
    EXPECT_TRUE (reports.phases["media_discovery"].startsWith ("banks=3 cues=5 media=3 copied=2 missing=1"))
        << reports.phases["media_discovery"];

    const auto names = test::entryNames (destination);
    // The six entries of a metadata-only package plus the media manifest and two audio files. The
    // missing file gets no entry of its own.
    ASSERT_EQ (names.size(), 9) << names.joinIntoString (",");
    EXPECT_EQ (names[5], "media/media-manifest.json");
    EXPECT_TRUE (names[6].endsWith ("/shared.wav")) << names[6];
    EXPECT_TRUE (names[7].endsWith ("/other.wav")) << names[7];
    const auto manifest = test::entryJson (destination, "manifest.json");
    // Unlike the copied count, this number includes the missing file: 2 copied and 1 missing make
    // 3.
    EXPECT_EQ ((int) manifest["media_count"], 3);
    EXPECT_EQ ((int) manifest["missing_media_count"], 1);
    const auto items = test::entryJson (destination, "media/media-manifest.json")["items"];
    // Items follow the first use of each file across the Banks: shared.wav, other.wav, lost.wav.
    // The checks below rely on these positions.
    ASSERT_EQ (items.size(), 3);
    EXPECT_EQ (items[0]["original_path"].toString(), shared.getFullPathName()) << "the first cart's form is kept";
    EXPECT_TRUE ((bool) items[2]["missing"]);
    EXPECT_EQ (items[2]["package_path"].toString(), "");
    EXPECT_EQ (items[2]["reason"].toString(), "File not found at " + temp.file ("audio/lost.wav").getFullPathName());

    // Importing gives the carts of both Banks the same local file.
    const auto store = temp.file ("store");
    std::vector<Bank> imported;
    std::vector<std::vector<Cart>> importedCarts;
    BankCollectionPackage::ImportResult importResult;
    // No map of local files is given here, so each packed file has to be copied into the store.
    ASSERT_TRUE (BankCollectionPackage::extractPayloadWithLocalMedia (destination, store, nullptr, imported,
                                                                      importedCarts, importResult, error, nullptr,
                                                                      nullptr)) << error;
    ASSERT_EQ (imported.size(), 3u);
    EXPECT_EQ (imported[0].name, "Drums");
    EXPECT_EQ (imported[2].name, "Empty");
    EXPECT_EQ (imported[1].sourcePackageId, result.packageId);
    EXPECT_EQ (importResult.bankCount, 3);
    EXPECT_EQ (importResult.cuePadCount, 5);
    EXPECT_EQ (importResult.copiedCount, 2);
    EXPECT_EQ (importResult.missingCount, 1);
    // One registration for each file copied into the store, not for each cart: three carts use
    // these two files.
    EXPECT_EQ (importResult.pendingRegistrations.size(), 2u);
    ASSERT_EQ (importedCarts[0].size(), 3u);
    ASSERT_EQ (importedCarts[1].size(), 2u);
    const auto localShared = importedCarts[0][0].filePath;
    EXPECT_TRUE (localShared.startsWith (store.getFullPathName())) << localShared;
    EXPECT_TRUE (juce::File (localShared).existsAsFile());
    // The cart is looked up by name, so this check holds in whichever order the two carts of
    // "Loops" come back.
    const auto& sharedLoop = importedCarts[1][0].name == "Shared loop" ? importedCarts[1][0] : importedCarts[1][1];
    EXPECT_EQ (sharedLoop.filePath, localShared);
    EXPECT_EQ (juce::File (localShared).loadFileAsString(), shared.loadFileAsString());

    // A library copy of the file with the same bytes is used in place of the store copy.
    const auto libraryCopy = temp.file ("library/shared.wav");
    libraryCopy.getParentDirectory().createDirectory();
    ASSERT_TRUE (shared.copyFileTo (libraryCopy));
    BankCollectionPackage::LocalMediaMap map;
    // The key is the path as the media manifest recorded it on export, and the value is the file
    // to use on this machine.
    map[shared.getFullPathName()] = libraryCopy.getFullPathName();
    // Reuses the output variables of the first import, so the checks below also show that old
    // results are replaced and not added to.
    ASSERT_TRUE (BankCollectionPackage::extractPayloadWithLocalMedia (destination, store, &map, imported,
                                                                      importedCarts, importResult, error, nullptr,
                                                                      nullptr)) << error;
    EXPECT_EQ (importedCarts[0][0].filePath, libraryCopy.getFullPathName());
    // Only other.wav was copied this time. The library copy is already in place and needs no
    // registration, so the count falls from 2 to 1.
    EXPECT_EQ (importResult.pendingRegistrations.size(), 1u);
}

TEST_F (BankCollectionFiles, ExportRefusesBadListsAndCancelLeavesNothing)
{
    juce::String error;
    const auto destination = temp.file ("out/Show.plinovapkg");

    // Kept aside because the empty selection is tested first and the later cases need the three
    // Banks back.
    auto savedBanks = banks;
    banks.clear();
    carts.clear();
    EXPECT_FALSE (exportTo (destination, true, error));
    EXPECT_EQ (error, "Select at least one Bank to export.");

    banks = savedBanks;
    // Two cart lists for three Banks, then four: the exporter must refuse a mismatch in either
    // direction. Resizing to three afterwards makes the lists valid again, so that the next export
    // fails for the cancel alone.
    carts.resize (2);
    EXPECT_FALSE (exportTo (destination, true, error));
    EXPECT_EQ (error, "Internal error: bank / cart arrays out of sync");
    carts.resize (4);
    EXPECT_FALSE (exportTo (destination, true, error));
    EXPECT_EQ (error, "Internal error: bank / cart arrays out of sync");
    carts.resize (3);

    CancelToken cancel = CancelToken::makeNew();
    // The token is canceled before the export starts, so the result does not depend on timing.
    cancel.cancel();
    EXPECT_FALSE (exportTo (destination, true, error, &cancel));
    EXPECT_EQ (error, "Bank Collection export canceled");
    // The folder may be absent or empty. All the refused exports above used this same destination,
    // so the check covers what they might have left as well.
    EXPECT_FALSE (destination.getParentDirectory().exists() && destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles) > 0);
}

TEST (BankCollectionValidation, RefusesWhatIsNotASoundCollection)
{
    test::TempFolder temp;
    const juce::String damaged = "This package appears incomplete or damaged and cannot be imported safely.";
    const juce::String newer = "This package was created by a newer Plinova package format and cannot be imported safely.";
    const juce::String unsupported = "This package type is not supported by this version of Plinova.";
    // A sound descriptor that names the Bank file handMadeCollection writes. With it in place, a
    // refusal can only stem from the manifest of the case.
    const juce::String descriptor = "{\"banks\": [{\"file\": \"bank-collection/banks/bank-001.json\"}], "
                                    "\"package_type\": \"plinova.package.bank_collection\"}";
    const auto manifestWith = [] (const juce::String& version, const juce::String& type)
    {
        return "{\"package_format_version\": \"" + version + "\", \"package_type\": \"" + type + "\"}";
    };
    const juce::String type = "plinova.package.bank_collection";

    // One package and the answer expected from both validation and planning. In these cases
    // failureKind is 0 for a pass, 1 for a damaged package or bad value, 2 for a type that is not
    // supported and 3 for a format version that is not accepted.
    struct Case
    {
        const char* label;
        juce::String manifest;
        juce::String descriptor;
        juce::String error; // empty: passes
        int failureKind;
    };
    // The major version must be 1: 1 and 1.7 pass, while 2 and 0.9 get the same refusal. The
    // nested cases put a double quote inside a single-quoted string, so a depth check that knows
    // only double quotes would take the 200000 brackets for text and let them through to the
    // parser. Bad counts get a message naming the field and its value in place of the general one.
    const std::vector<Case> cases {
        { "no manifest", {}, descriptor, damaged, 1 },
        { "no descriptor", manifestWith ("1", type), {}, damaged, 1 },
        { "manifest not an object", "[1]", descriptor, damaged, 1 },
        { "descriptor not an object", manifestWith ("1", type), "\"text\"", damaged, 1 },
        { "empty version", manifestWith ("", type), descriptor, damaged, 1 },
        { "major version 2", manifestWith ("2", type), descriptor, newer, 3 },
        { "version 0.9", manifestWith ("0.9", type), descriptor, newer, 3 },
        { "Bank package type", manifestWith ("1", "plinova.package.bank"), descriptor, unsupported, 2 },
        { "type only in the descriptor", "{\"package_format_version\": \"1\"}", descriptor, unsupported, 2 },
        { "manifest nested behind a quote", "['\"', " + juce::String::repeatedString ("[", 200000), descriptor, damaged, 1 },
        { "descriptor nested behind a quote", manifestWith ("1", type), "{\"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 200000), damaged, 1 },
        { "version 1.7", manifestWith ("1.7", type), descriptor, {}, 0 },
        { "version 1", manifestWith ("1", type), descriptor, {}, 0 },
        { "a Bank count as text",
          "{\"package_format_version\": \"1\", \"package_type\": \"" + type + "\", \"bank_count\": \"3\"}", descriptor,
          "The package's manifest.json gives \"bank_count\" as \"3\", which is not a whole number from 0 to 2147483647.",
          1 },
        { "a negative cue pad count",
          "{\"package_format_version\": \"1\", \"package_type\": \"" + type + "\", \"cue_pad_count\": -5}", descriptor,
          "The package's manifest.json gives \"cue_pad_count\" as -5, which is not a whole number from 0 to 2147483647.",
          1 },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The running number gives each case its own file, so no case can read the package of
        // another.
        const auto file = handMadeCollection (temp.file ("p" + juce::String (n++) + ".plinovapkg"), c.manifest,
                                              c.descriptor);
        BankCollectionPackage::ManifestInfo info;
        juce::String error;
        EXPECT_EQ (BankCollectionPackage::validateManifest (file, info, error), c.error.isEmpty()) << c.label;
        EXPECT_EQ (error, c.error) << c.label;

        BankCollectionPackage::ImportPlan plan;
        // The plan must reach the same verdict as the validation, with the same text. For the
        // passing cases this also shows that a Bank file with just a name is enough to plan an
        // import.
        const bool planned = BankCollectionPackage::buildImportPlan (file, {}, plan, error, nullptr, nullptr);
        EXPECT_EQ (planned, c.error.isEmpty()) << c.label;
        EXPECT_EQ (plan.failureKind, c.failureKind) << c.label;
        EXPECT_EQ (plan.errorMessage, c.error) << c.label;
    }

    // Neither a missing file nor a file that is no zip is a collection.
    const auto notZip = temp.file ("not-zip.plinovapkg");
    notZip.replaceWithText ("hello");
    for (const auto& file : { temp.file ("absent.plinovapkg"), notZip })
    {
        BankCollectionPackage::ManifestInfo info;
        juce::String error;
        EXPECT_FALSE (BankCollectionPackage::validateManifest (file, info, error));
        EXPECT_EQ (error, damaged);
    }
}

TEST_F (BankCollectionFiles, PlanOfAMetadataOnlyCollection)
{
    const auto destination = temp.file ("out/Show.plinovapkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, false, error)) << error;

    BankCollectionPackage::ImportPlan plan;
    ASSERT_TRUE (BankCollectionPackage::buildImportPlan (destination, {}, plan, error, nullptr, nullptr)) << error;
    EXPECT_EQ (plan.integrityState, 0);
    // Five of the six entries are checked, as the checksum list does not list itself.
    EXPECT_EQ (plan.integrityCheckedCount, 5);
    EXPECT_EQ (plan.collectionName, "Show collection");
    EXPECT_EQ (plan.sourceSetName, "Friday Show");
    EXPECT_EQ (plan.bankCount, 3);
    EXPECT_EQ (plan.cuePadCount, 5);
    EXPECT_FALSE (plan.mediaReferencesUnreadable);
    // The four carts with a path each give one reference, so shared.wav counts twice here although
    // an export with media packs it once.
    ASSERT_EQ (plan.mediaReferences.size(), 4u) << "duplicates kept, empty paths left out";
    EXPECT_EQ (plan.mediaReferences[0].mediaAssetId, "asset-Shared hit");
    ASSERT_EQ (plan.routing.banks.size(), 3u);
    // The override is set for "Loops", whose routing was changed in SetUp, and not for "Drums",
    // which kept the defaults.
    EXPECT_TRUE (plan.routing.banks[1].routingOverride);
    EXPECT_EQ (plan.routing.banks[1].defaultOutputBus, 4);
    EXPECT_FALSE (plan.routing.banks[0].routingOverride);
    EXPECT_TRUE (plan.routing.cues.empty());

    // A Bank file that no longer parses: the plan names it with the reader's
    // reason, and the extraction refuses the whole collection rather than
    // importing the Banks around it.
    std::vector<test::PackageEntry> entries;
    // Holds the sound text of each entry, while entries holds what is really written. The two
    // differ in bank-002.json alone.
    std::vector<test::PackageEntry> listed;
    for (const auto& name : test::entryNames (destination))
    {
        if (name == "checksums/files.sha256")
            continue;
        const auto text = test::entryText (destination, name);
        listed.push_back (test::packageTextEntry (name, text));
        entries.push_back (test::packageTextEntry (name, name.endsWith ("bank-002.json") ? juce::String ("{broken") : text));
    }
    const auto damagedFile = temp.file ("out/Damaged.plinovapkg");
    test::writeTestPackage (damagedFile, entries, true, &listed);
    const juce::String unreadable = "The package entry \"bank-collection/banks/bank-002.json\" cannot be read: malformed JSON";
    // The plan object still holds the successful result from above, so its message and failure
    // kind have to be overwritten by this failure.
    EXPECT_FALSE (BankCollectionPackage::buildImportPlan (damagedFile, {}, plan, error, nullptr, nullptr));
    // Only the start is compared, because the parser's own detail may follow the words "malformed
    // JSON".
    EXPECT_TRUE (error.startsWith (unreadable)) << error;
    EXPECT_EQ (plan.errorMessage, error);
    EXPECT_EQ (plan.failureKind, 1);

    std::vector<Bank> imported;
    std::vector<std::vector<Cart>> importedCarts;
    BankCollectionPackage::ImportResult importResult;
    EXPECT_FALSE (BankCollectionPackage::extractPayload (damagedFile, {}, imported, importedCarts, importResult, error,
                                                         nullptr, nullptr));
    EXPECT_TRUE (error.startsWith (unreadable)) << error;
    EXPECT_TRUE (imported.empty());
}

// A collection whose Bank file the bounded reader refuses: the plan fails with
// the reader's reason and the import copies no media for Banks it cannot bring in.
TEST_F (BankCollectionFiles, AnUnreadableBankFileStopsThePlanAndTheImport)
{
    // Exported with media, so the package holds two audio files that an import could copy. Without
    // them the check for an empty store would prove nothing.
    const auto destination = temp.file ("out/Show.plinovapkg");
    juce::String error;
    ASSERT_TRUE (exportTo (destination, true, error)) << error;
    // The last Bank is the one made unreadable. The two before it read well, so an import that
    // copied media Bank by Bank would already have filled the store when it met the failure; all
    // Banks must be read first.
    const auto deep = withBankFileText (destination, "bank-collection/banks/bank-003.json",
                                        "['\"', " + juce::String::repeatedString ("[", 200000),
                                        temp.file ("out/Deep.plinovapkg"));
    const juce::String expected =
        "The package entry \"bank-collection/banks/bank-003.json\" cannot be read: JSON nested deeper than 256 levels.";

    BankCollectionPackage::ImportPlan plan;
    EXPECT_FALSE (BankCollectionPackage::buildImportPlanWithLocalMedia (deep, temp.file ("store"), nullptr, plan, error,
                                                                        nullptr, nullptr));
    EXPECT_EQ (error, expected);
    // The reason must also reach the report shown to the user, in the same words.
    EXPECT_EQ (plan.validationReport.userMessage, expected);

    std::vector<Bank> imported;
    std::vector<std::vector<Cart>> importedCarts;
    BankCollectionPackage::ImportResult importResult;
    EXPECT_FALSE (BankCollectionPackage::extractPayloadWithLocalMedia (deep, temp.file ("store"), nullptr, imported,
                                                                       importedCarts, importResult, error, nullptr,
                                                                       nullptr));
    EXPECT_EQ (error, expected);
    EXPECT_TRUE (imported.empty());
    EXPECT_TRUE (importResult.pendingRegistrations.empty());
    // Searches subfolders too. A store folder that was never created gives an empty list as well,
    // so the check holds either way.
    EXPECT_TRUE (temp.file ("store").findChildFiles (juce::File::findFiles, true).isEmpty()) << "no media copied";
}

TEST (BankCollectionExtraction, RefusesADescriptorWithoutBanks)
{
    test::TempFolder temp;
    const juce::String manifest = "{\"package_format_version\": \"1\", \"package_type\": \"plinova.package.bank_collection\"}";
    // An empty descriptor leaves the entry out, and "[]" is valid JSON but no object. An empty
    // list and a number in place of the list get the same answer. The last case keeps the general
    // message and adds the reader's reason after a colon.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { {}, "Package is missing bank-collection/collection-export.json" },
        { "[]", "Collection payload is not a JSON object" },
        { "{\"banks\": []}", "Collection has no Banks" },
        { "{\"banks\": 3}", "Collection has no Banks" },
        { "['\"', " + juce::String::repeatedString ("[", 200000),
          "Collection payload is not a JSON object: JSON nested deeper than 256 levels" },
    };
    int n = 0;
    for (const auto& [descriptor, expected] : cases)
    {
        const auto file = handMadeCollection (temp.file ("e" + juce::String (n++) + ".plinovapkg"), manifest, descriptor);
        std::vector<Bank> banks;
        std::vector<std::vector<Cart>> carts;
        BankCollectionPackage::ImportResult result;
        juce::String error;
        // Extraction is called directly, with no validation before it, so it has to find these
        // faults by itself. Its messages are more exact than the general one validation gives for
        // a package without a descriptor.
        EXPECT_FALSE (BankCollectionPackage::extractPayload (file, {}, banks, carts, result, error, nullptr, nullptr));
        EXPECT_EQ (error, expected) << descriptor;
    }
}

// Descriptors and Banks a Set cannot take: a Bank file listed twice, carts
// sharing a slot, a cart off its Bank's grid. Each is refused, naming it.
TEST (BankCollectionExtraction, RefusesBanksASetCannotHold)
{
    test::TempFolder temp;
    // The manifest is sound in all cases, so each refusal comes from the descriptor or the Bank
    // file.
    const juce::String manifest = "{\"package_format_version\": \"1\", \"package_type\": \"plinova.package.bank_collection\"}";
    const juce::String bankFile = "bank-collection/banks/bank-001.json";
    // A grid of 2 x 2 has the slots 0 to 3. Slot 3 is therefore the last that fits, which leaves
    // the shared slot as the only fault in that case, and slot 4 is the first one outside. Empty
    // cart text gives a Bank with an empty list.
    const auto bankWith = [] (const juce::String& carts)
    { return "{\"name\": \"Hits\", \"grid_rows\": 2, \"grid_cols\": 2, \"carts\": [" + carts + "]}"; };
    // Each case has one fault, and its message names the Bank, cue pad, field or file at fault
    // where there is one to name. Slots and buses are first read as 32-bit whole numbers; the grid
    // is a separate check after that, which is why 4 and "seven" get different messages.
    const struct
    {
        const char* what;
        juce::String descriptor, bank, expected;
    } cases[] = {
        { "one Bank file twice", "{\"banks\": [{\"file\": \"" + bankFile + "\"}, {\"file\": \"" + bankFile + "\"}]}",
          bankWith ("{\"slot\": 0, \"name\": \"A\"}"),
          "The collection lists the Bank file \"" + bankFile + "\" more than once." },
        { "two carts in one slot", "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}",
          bankWith ("{\"slot\": 3, \"name\": \"A\"}, {\"slot\": 3, \"name\": \"B\"}"),
          "Cue pads \"A\" and \"B\" of Bank \"Hits\" are both in slot 3." },
        { "a slot off the grid", "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}",
          bankWith ("{\"slot\": 4, \"name\": \"A\"}"),
          "Cue pad \"A\" of Bank \"Hits\" is in slot 4, outside the Bank's 2 x 2 grid." },
        { "a slot written as text", "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}",
          bankWith ("{\"slot\": \"seven\", \"name\": \"A\"}"),
          "Cue pad \"A\" of Bank \"Hits\" gives \"slot\" as \"seven\", which is not a whole number from -2147483648 to "
          "2147483647." },
        { "a listed Bank file the package lacks",
          "{\"banks\": [{\"file\": \"" + bankFile + "\"}, {\"file\": \"bank-collection/banks/bank-002.json\"}]}",
          bankWith ({}),
          "The collection lists the Bank file \"bank-collection/banks/bank-002.json\", which the package does not hold." },
        { "an entry without a file", "{\"banks\": [{\"file\": \"" + bankFile + "\"}, {\"name\": \"B\"}]}", bankWith ({}),
          "The collection's list of Banks holds an entry that names no Bank file." },
        { "a Bank file that is no object", "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}", "[1]",
          "The package entry \"" + bankFile + "\" cannot be read: it is not a JSON object." },
        { "a routing bus written as text",
          "{\"banks\": [{\"file\": \"" + bankFile + "\", \"name\": \"Hits\", \"default_output_bus\": \"two\"}]}",
          bankWith ({}),
          "The collection's entry for Bank \"Hits\" gives \"default_output_bus\" as \"two\", which is not a whole number "
          "from -2147483648 to 2147483647." },
        { "no Banks at all", "{\"banks\": []}", bankWith ({}), "Collection has no Banks" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const auto file = temp.file ("s" + juce::String (n++) + ".plinovapkg");
        // The checksums are made from the faulty text itself, so the integrity check has nothing
        // to object to and the fault is met while reading.
        test::writeTestPackage (file, { test::packageTextEntry ("manifest.json", manifest),
                                        test::packageTextEntry ("bank-collection/collection-export.json", c.descriptor),
                                        test::packageTextEntry (bankFile, c.bank) },
                                true);
        std::vector<Bank> banks;
        std::vector<std::vector<Cart>> carts;
        BankCollectionPackage::ImportResult result;
        juce::String error;
        EXPECT_FALSE (BankCollectionPackage::extractPayload (file, {}, banks, carts, result, error, nullptr, nullptr))
            << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
        // The outputs are new for each case, so this shows that the failed extraction handed back
        // no Banks, not even those read before the fault.
        EXPECT_TRUE (banks.empty()) << c.what;

        BankCollectionPackage::ImportPlan plan;
        // Planning must refuse the same package in the same words, so a user learns of the fault
        // before an import begins.
        EXPECT_FALSE (BankCollectionPackage::buildImportPlan (file, {}, plan, error, nullptr, nullptr)) << c.what;
        EXPECT_EQ (plan.errorMessage, c.expected) << c.what;
    }
}

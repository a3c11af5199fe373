/*
 * Drives the import of a single Bank package: the preview, the choice on a conflict, and the
 * import, merge or replacement that follows. Tests typically build a Bank and carts in memory,
 * write them with BankPackage::exportBank and hand the file to previewImportBankPackage;
 * importWith presses through the dialogs. The work then runs as a job whose result comes back to
 * the message thread, so tests pump messages until the status text reports it. A conflict is tied
 * to its Bank by id, not by position, and a result is dropped if another Set is open by then.
 * query reads what reached the Set file, setModel what is in memory.
 */
#include "app/ConfirmDialogTestSupport.h"
#include "app/MainComponent.h"
#include "app/PackageExportAppFixture.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteStatement.h"
#include "packages/BankPackage.h"
#include "packages/BankPackageImportPreview.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// The program with its first Set open (four empty Banks) and a folder for
// Bank packages written from Banks built in memory.
class BankPackageImportApp : public test::PackageExportAppFixture
{
protected:
    // Writes 2400 samples at 48000 Hz, which is 50 ms, a length a later test relies on to tell two
    // files apart. A given name is always written to the same path, so a second call with that
    // name replaces the audio an earlier cart refers to.
    juce::String makeAudio (const juce::String& name, double frequency)
    {
        const auto file = appData.path().getChildFile ("audio/" + name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, 2400, 48000.0, frequency, 0.5f), 48000.0, 16));
        return file.getFullPathName();
    }

    // A package of `bank` with one cart with audio per slot.
    juce::File writePackage (const juce::String& fileName, const Bank& bank, const std::vector<int>& slots,
                             bool includeMedia)
    {
        // All carts are made before the first pointer is taken, because a growing vector moves its
        // elements and would leave earlier pointers dangling. The export must finish before this
        // function returns, as the carts are local to it.
        std::vector<Cart> carts;
        for (const int slot : slots)
        {
            auto& cart = carts.emplace_back();
            cart.slot = slot;
            cart.name = "Pad " + juce::String (slot);
            // File name and pitch both follow from the slot: slot 3 gives "pad3.wav" at 260 Hz.
            cart.filePath = makeAudio ("pad" + juce::String (slot) + ".wav", 200.0 + 20.0 * slot);
        }
        std::vector<const Cart*> pointers;
        for (const auto& cart : carts)
            pointers.push_back (&cart);
        const auto file = packages.getChildFile (fileName);
        BankPackage::ExportOptions options;
        options.includeMedia = includeMedia;
        BankPackage::ExportResult result;
        juce::String error;
        EXPECT_TRUE (BankPackage::exportBank (file, bank, pointers, options, result, error, nullptr, {}, nullptr, {}))
            << error;
        return file;
    }

    // Marks the Set as modified first, so that there is something to save, then pumps messages
    // until the callback reports success. The flag is captured by reference, so the wait also
    // keeps it in scope for the callback.
    void save()
    {
        main->markDirty();
        bool saved = false;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        ASSERT_TRUE (test::runMessageLoopUntil ([&saved] { return saved; }));
    }

    // Sees the Set as stored on disk, so changes that live only in the model do not appear until
    // they are saved.
    juce::StringArray query (const juce::String& sql)
    {
        return querySetFile (juce::File (main->currentSetFile()), sql);
    }

    // Takes the Bank's position, not its id. The model owns the returned cart. An empty path makes
    // a pad without audio, which merging treats as a free slot.
    Cart* putCart (int bankIndex, int slot, const juce::String& path)
    {
        auto* cart = main->setModel().getOrCreateCart (bankIndex, slot);
        cart->name = "Set " + juce::String (slot);
        cart->filePath = path;
        return cart;
    }

    // Preview, the conflict's choice, its confirmation.
    void importWith (const juce::File& package, const juce::String& choice, const juce::String& confirmTitle = {},
                     const juce::String& confirmButton = {})
    {
        // Confirmation is awaited only when a title is given, as merging and replacing ask a
        // second question while a plain import does not. The function returns once the buttons are
        // pressed; the caller has to wait for the job's status.
        main->previewImportBankPackage (package);
        ASSERT_TRUE (waitForDialog ("Import Plinova Bank Package")) << main->statusMessage();
        ASSERT_TRUE (test::pressConfirmDialogButton (choice));
        if (confirmTitle.isNotEmpty())
        {
            ASSERT_TRUE (waitForDialog (confirmTitle));
            ASSERT_TRUE (test::pressConfirmDialogButton (confirmButton));
        }
    }
};

// The identity and fingerprint are set by hand, so a test decides whether the package matches a
// Bank of the open Set.
Bank packagedBank (const juce::String& name, const juce::String& stableId, const juce::String& fingerprint)
{
    Bank bank;
    bank.name = name;
    bank.stableBankId = stableId;
    bank.bankFingerprint = fingerprint;
    return bank;
}
} // namespace

TEST_F (BankPackageImportApp, ImportingOnePackageThreeTimesNamesTheCopies)
{
    // The same file is imported in each round. The first finds no Bank named "X"; the later two
    // meet the Bank that the first one left behind.
    const auto package = writePackage ("X.plinovabankpkg", packagedBank ("X", "stable-x", "bankfp2:x"), { 0, 3 }, true);

    // Carries the highest cart id from round to round. Each import must raise it by exactly 2, one
    // for each pad, so the values run 2, 4, 6 and no id is handed out twice.
    int highestCartId = 0;
    for (const auto& [button, name] : { std::pair { "Import", "X" }, std::pair { "New Copy", "X copy" },
                                        std::pair { "New Copy", "X copy (2)" } })
    {
        main->previewImportBankPackage (package);
        ASSERT_TRUE (waitForDialog ("Import Plinova Bank Package")) << main->statusMessage();
        const auto message = test::openConfirmDialog()->getMessage();
        EXPECT_TRUE (message.startsWith ("Imported Package: X.plinovabankpkg\nBank: X\nMedia included: Yes (2 files)\n"))
            << message;
        // The pair holds plain character pointers; without the juce::String the comparison would
        // be between addresses.
        if (juce::String (button) == "New Copy")
        {
            EXPECT_TRUE (message.contains ("Bank conflict detected.\nExisting Bank: \"X\"\nReason: matching Bank name\n"))
                << message;
            test::snapshotToScreens ("bankpackage-import-preview", test::openConfirmDialog());
        }
        ASSERT_TRUE (test::pressConfirmDialogButton (button));
        ASSERT_TRUE (waitForStatus ("Imported Bank \"" + juce::String (name) + "\"")) << main->statusMessage();
        EXPECT_TRUE (main->statusMessage().contains ("2 cue pads")) << main->statusMessage();

        int newest = 0;
        for (const auto& cart : main->setModel().carts)
            newest = std::max (newest, cart->id);
        EXPECT_EQ (newest - highestCartId, 2);
        highestCartId = newest;
    }

    // The test never saves here, so finding the names in the file shows that the import stored the
    // Set itself.
    const auto names = query ("SELECT name FROM banks ORDER BY idx;");
    EXPECT_TRUE (names.contains ("X") && names.contains ("X copy") && names.contains ("X copy (2)")) << names.joinIntoString ("|");
    EXPECT_EQ (query ("SELECT event_type FROM set_history_logs WHERE event_type = 'bank.imported';").size(), 3);
    const auto details = query ("SELECT details_json FROM set_history_logs WHERE event_type = 'bank.imported' LIMIT 1;");
    ASSERT_EQ (details.size(), 1);
    const auto json = juce::JSON::parse (details[0]);
    const juce::StringArray keys { "source_bank_name", "imported_bank_name", "cue_pad_count", "source_package_id",
                                   "incoming_bank_fingerprint", "media_included", "media_total_count",
                                   "media_reused_count", "media_copied_count", "media_registered_count",
                                   "media_missing_count", "media_invalid_count", "routing_compat" };
    ASSERT_NE (json.getDynamicObject(), nullptr) << details[0];
    // Names are collected in the order of the stored object, so the comparison checks the order of
    // the keys as well as their presence.
    juce::StringArray got;
    for (const auto& property : json.getDynamicObject()->getProperties())
        got.add (property.name.toString());
    EXPECT_EQ (got, keys);
    EXPECT_EQ ((int) json["cue_pad_count"], 2);
    EXPECT_EQ (json["imported_bank_name"].toString(), "X");
    // The media went into the local cache and the library.
    for (const auto& cart : main->setModel().carts)
        EXPECT_TRUE (juce::File (cart->filePath).existsAsFile()) << cart->filePath;
}

TEST_F (BankPackageImportApp, AFullSetRefusesANewBank)
{
    auto& model = main->setModel();
    // The check on a negative result ends the test when no Bank can be added; without it the loop
    // would run forever.
    while ((int) model.banks.size() < SetModel::maxBanks)
        ASSERT_GE (model.addBank(), 0);
    // Every Bank gets a pad, so that none is left empty. The paths need not exist, since the
    // refusal depends on the number of Banks and not on their media.
    for (int i = 0; i < SetModel::maxBanks; ++i)
        putCart (i, 0, "/nowhere/" + juce::String (i) + ".wav");
    // Written without media, but the referenced file does exist, so the import is not stopped for
    // missing audio before it reaches the limit.
    const auto package = writePackage ("New.plinovabankpkg", packagedBank ("Brand new", "s-new", "bankfp2:new"), { 1 }, false);

    importWith (package, "Import");
    EXPECT_EQ (main->statusMessage(), "Bank limit (40) reached - Importing this Bank blocked.");
    EXPECT_EQ ((int) model.banks.size(), SetModel::maxBanks);
}

TEST_F (BankPackageImportApp, MergeFillsFreeSlotsOnceAndReplaceKeepsTheBanksIdentity)
{
    // The first Bank (4 x 6) holds slots 0-5 with audio and an empty pad at slot 7.
    for (int slot = 0; slot < 6; ++slot)
        putCart (0, slot, makeAudio ("set" + juce::String (slot) + ".wav", 300.0 + slot));
    // A pad that exists but has no audio. The merge has to treat slot 7 as free and must not leave
    // two carts in it.
    putCart (0, 7, {});
    main->setModel().renameBank (0, "Live");
    save();
    // A copy, not a reference: the values from before the import are compared after the Bank has
    // been rewritten.
    const auto target = main->setModel().banks[0];
    ASSERT_TRUE (target.stableBankId.isNotEmpty());

    std::vector<int> slots;
    for (int slot = 0; slot < 10; ++slot)
        slots.push_back (slot);
    const auto package = writePackage ("Live.plinovabankpkg", packagedBank ("Live", target.stableBankId, "bankfp2:l"),
                                       slots, true);

    importWith (package, "Merge", "Merge into Bank \"Live\"?", "Merge");
    ASSERT_TRUE (waitForStatus ("Merged ")) << main->statusMessage();
    // The package fills slots 0 to 9. Slots 0 to 5 hold audio and are skipped, which makes 6;
    // slots 6, 7, 8 and 9 take the other 4.
    EXPECT_EQ (main->statusMessage(), "Merged 4 cue pad(s) into Bank \"Live\" (6 skipped, occupied).");
    // The status text may appear before the history entry is in the file, so the entry is polled
    // for.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] {
        return query ("SELECT 1 FROM set_history_logs WHERE event_type = 'bank.merged_from_package';").size() == 1;
    }));
    // Finds any slot of a Bank held by more than one cart.
    EXPECT_TRUE (query ("SELECT bank_id || '/' || slot FROM carts GROUP BY bank_id, slot HAVING count(*) > 1;").isEmpty());
    EXPECT_EQ (query ("SELECT slot FROM carts WHERE bank_id = " + juce::String (target.id) + " AND file_path <> '';").size(), 10);
    // The empty pad of slot 7 is gone, not kept beside the one that replaced it.
    EXPECT_TRUE (query ("SELECT id FROM carts WHERE file_path = '';").isEmpty());

    // Replace: the Bank keeps id, position, name and stable id; only the package's pads remain.
    importWith (package, "Replace", "Replace Bank \"Live\"?", "Replace");
    ASSERT_TRUE (waitForStatus ("Replaced Bank ")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Replaced Bank \"Live\" with 10 cue pad(s) from package.");
    const auto* replaced = main->setModel().findBankById (target.id);
    ASSERT_NE (replaced, nullptr);
    EXPECT_EQ (replaced->index, target.index);
    EXPECT_EQ (replaced->name, "Live");
    EXPECT_EQ (replaced->stableBankId, target.stableBankId);
    int inTarget = 0;
    for (const auto& cart : main->setModel().carts)
        if (cart->bankId == target.id)
        {
            ++inTarget;
            // The pads put there by the test are named "Set" and a number, so a leftover from
            // before the replacement would be caught by its name.
            EXPECT_TRUE (cart->name.startsWith ("Pad")) << cart->name;
        }
    EXPECT_EQ (inTarget, 10);
    ASSERT_TRUE (test::runMessageLoopUntil ([this] {
        return query ("SELECT 1 FROM set_history_logs WHERE event_type = 'bank.replaced_from_package';").size() == 1;
    }));
}

TEST_F (BankPackageImportApp, ReplaceAndMergeFollowTheirTargetWhenBanksMove)
{
    auto& model = main->setModel();
    ASSERT_GE (model.addBank(), 0); // six Banks, so two may be removed
    ASSERT_GE (model.addBank(), 0);
    for (int i = 0; i < (int) model.banks.size(); ++i)
    {
        // Name and path carry the starting position, so each Bank can still be recognized after
        // the positions shift.
        model.renameBank (i, "Bank " + juce::String (i));
        putCart (i, 0, "/set/" + juce::String (i) + ".wav");
    }
    save();

    // The preview saw the Bank at position 2.
    BankPackage::ImportPlan plan;
    // This package file is never written. Conflict detection works on the plan and the Banks, and
    // the second stage gets its carts handed in.
    plan.packageFile = packages.getChildFile ("P.plinovabankpkg");
    plan.displayName = "Bank 2";
    detectBankPackageConflict (plan, model.banks);
    ASSERT_EQ (plan.conflictBankIndex, 2);
    // The id is what the second stage has to go by. The position stored in the plan goes stale
    // with the removal below.
    const int targetId = plan.conflictBankId;

    // Meanwhile the first Bank went: the target is now at position 1.
    ASSERT_TRUE (model.removeBank (0));
    // The Bank that has slid into position 2, which is the old "Bank 3" with "/set/3.wav". Code
    // that followed the plan's position would overwrite this one.
    const int nowAtTwo = model.findBank (2)->id;

    // Builds carts in the form the second stage receives them, already extracted, so no job has to
    // run.
    const auto extracted = [] (int slot, const juce::String& name) {
        std::vector<Cart> carts (1);
        carts[0].slot = slot;
        carts[0].name = name;
        carts[0].filePath = "/pkg/" + name + ".wav";
        return carts;
    };
    // Replacing comes first and leaves a pad in slot 4; merging then uses slot 5, since an
    // occupied slot would be skipped and no cart named "Merge" would appear.
    for (const auto& [verb, slot] : { std::pair { juce::String ("Replace"), 4 }, std::pair { juce::String ("Merge"), 5 } })
    {
        if (verb == "Replace")
            main->commitReplaceBankStageTwo (plan, Bank {}, extracted (slot, verb), {});
        else
            main->commitMergeBankStageTwo (plan, Bank {}, extracted (slot, verb), {});
        const Cart* placed = nullptr;
        for (const auto& cart : model.carts)
            if (cart->name == verb)
                placed = cart.get();
        ASSERT_NE (placed, nullptr) << verb << ": " << main->statusMessage();
        EXPECT_EQ (placed->bankId, targetId) << verb;
        // The packaged Bank handed in is a default one, so this name can only be the target's own.
        EXPECT_EQ (model.findBankById (targetId)->name, "Bank 2") << verb;
        for (const auto& cart : model.carts)
        {
            if (cart->bankId == nowAtTwo)
            {
                // The neighbor must hold nothing but its own cart, after the replacement and after
                // the merge.
                EXPECT_EQ (cart->filePath, "/set/3.wav") << verb;
            }
        }
        ASSERT_TRUE (test::runPendingMessages());
    }

    // The target deleted: both refuse and no Bank changes.
    ASSERT_TRUE (model.removeBank (1));
    // Taken after the removal, so the comparison shows whether the refused calls changed anything.
    const auto banksBefore = model.banks.size();
    const auto cartsBefore = model.carts.size();
    main->commitReplaceBankStageTwo (plan, Bank {}, extracted (6, "Late"), {});
    EXPECT_EQ (main->statusMessage(), "Replace failed: target Bank not found.");
    main->commitMergeBankStageTwo (plan, Bank {}, extracted (6, "Late"), {});
    EXPECT_EQ (main->statusMessage(), "Merge failed: target Bank not found.");
    EXPECT_EQ (model.banks.size(), banksBefore);
    EXPECT_EQ (model.carts.size(), cartsBefore);
}
} // namespace plinova

namespace plinova
{
TEST_F (BankPackageImportApp, ASetChangeWhileTheJobRunsCancelsTheImport)
{
    const auto package = writePackage ("S.plinovabankpkg", packagedBank ("S", "s-s", "bankfp2:s"), { 0, 1 }, true);
    // Counted before the preview, because a canceled import must leave no assets behind in the
    // library either.
    const auto assetsBefore = main->mediaLibrary().snapshotResolvedPaths().pathsByKey.size();
    const auto banksBefore = query ("SELECT name FROM banks ORDER BY idx;");

    main->previewImportBankPackage (package);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Package"));
    // Another Set is open by the time the job completes. A click is a
    // message of its own, and the import starts inside it; a message posted
    // after the click runs after that start, and before the job's result,
    // which the job can only post once it has started.
    auto* dialog = test::openConfirmDialog();
    ASSERT_NE (dialog, nullptr);
    // The test looks up the button itself so that it can queue the click and then the change of
    // Set directly behind it, with no messages pumped in between.
    juce::Button* importButton = nullptr;
    for (int i = 0; i < dialog->getNumButtons(); ++i)
        if (dialog->getButton (i)->getButtonText() == "Import")
            importButton = dialog->getButton (i);
    ASSERT_NE (importButton, nullptr);
    const auto stableSetId = main->setModel().stableSetId;
    importButton->triggerClick();
    // Changing the stable id is enough to make the program see another Set. The safe pointer
    // covers the case that the component is gone when the message runs.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (main.get())] {
        if (safe != nullptr)
            safe->setModel().stableSetId = "another-set";
    });
    ASSERT_TRUE (waitForStatus ("Bank package import canceled")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Bank package import canceled - Set changed.");
    // Gives the Set its own id back before anything else works with it.
    main->setModel().stableSetId = stableSetId;

    EXPECT_EQ (main->mediaLibrary().snapshotResolvedPaths().pathsByKey.size(), assetsBefore);
    EXPECT_EQ (query ("SELECT name FROM banks ORDER BY idx;"), banksBefore);
    for (const auto& cart : main->setModel().carts)
        EXPECT_FALSE (cart->name.startsWith ("Pad")) << cart->name;
}

TEST_F (BankPackageImportApp, PackageWhoseMediaIsGoneIsBlocked)
{
    // A package without media whose files are gone is blocked.
    const auto package = writePackage ("Gone.plinovabankpkg", packagedBank ("Gone", "s-g", "bankfp2:g"), { 0 }, false);
    // writePackage had to create the audio in order to refer to it; deleting it afterwards leaves
    // the package with references that lead nowhere.
    for (const auto& file : appData.path().getChildFile ("audio").findChildFiles (juce::File::findFiles, false))
        file.deleteFile();
    main->previewImportBankPackage (package);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Package"));
    EXPECT_TRUE (test::openConfirmDialog()->getMessage().startsWith (
        "The media for this Bank was not found in your uploads folder"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    EXPECT_EQ (main->statusMessage(), "Import blocked: media not found in your uploads folder");
}

// The library already holds the package's original path, but with other
// bytes: the imported cart gets an asset of its own file (its duration),
// never the asset of the library's file.
TEST_F (BankPackageImportApp, SameOriginalPathWithOtherBytesGetsAnAssetOfItsOwn)
{
    // At this point the file lasts 50 ms, and these are the bytes the package will hold.
    const juce::File original (makeAudio ("pad0.wav", 200.0));
    Cart cart;
    cart.slot = 0;
    cart.name = "Pad 0";
    cart.filePath = original.getFullPathName();
    cart.mediaAssetId = "media_000000000001";
    const auto package = packages.getChildFile ("Y.plinovabankpkg");
    BankPackage::ExportOptions options;
    options.includeMedia = true;
    BankPackage::ExportResult exported;
    juce::String error;
    ASSERT_TRUE (BankPackage::exportBank (package, packagedBank ("Y", "stable-y", "bankfp2:y"), { &cart }, options,
                                          exported, error, nullptr, {}, nullptr, {}))
        << error;
    // Overwriting must come after the export. The same path now holds 24000 samples, or 500 ms,
    // and it is this version that enters the library.
    ASSERT_TRUE (test::writeWav (original, test::makeSine (1, 24000, 48000.0, 300.0, 0.5f), 48000.0, 16));
    const auto libraryAsset = main->mediaLibrary().importFile (original, {});
    ASSERT_TRUE (libraryAsset.isNotEmpty()) << main->mediaLibrary().lastError();
    const auto libraryFile = main->mediaLibrary().getPlayableFilePath (libraryAsset);

    importWith (package, "Import");
    ASSERT_TRUE (waitForStatus ("Imported Bank \"Y\"")) << main->statusMessage();

    const Cart* imported = nullptr;
    for (const auto& cart : main->setModel().carts)
        if (cart->name == "Pad 0")
            imported = cart.get();
    ASSERT_NE (imported, nullptr);
    EXPECT_NE (imported->filePath, libraryFile);
    EXPECT_NE (imported->mediaAssetId, libraryAsset);
    const auto* asset = main->mediaLibrary().findAsset (imported->mediaAssetId);
    ASSERT_NE (asset, nullptr) << imported->mediaAssetId;
    // 2400 samples at 48000 Hz are 50 ms, so the asset describes the packed audio; 500 would mean
    // the library's file was taken for it.
    EXPECT_EQ (asset->duration_ms, 50);
    // The cart's path and its asset must lead to the same file, or the pad would show the data of
    // one file and play another.
    EXPECT_EQ (main->mediaLibrary().getPlayableFilePath (asset->id), imported->filePath);
    // The library's own asset is untouched.
    EXPECT_EQ (main->mediaLibrary().findAsset (libraryAsset)->duration_ms, 500);
}

// A Bank holding minutes of digital silence (a hold cue) packs a
// thousandfold; how well an entry packs says nothing about hostility, so the
// package is previewed and imported like any other.
TEST_F (BankPackageImportApp, BankOfSilentAudioImports)
{
    const auto audio = appData.path().getChildFile ("audio/hold.wav");
    audio.getParentDirectory().createDirectory();
    // 200 seconds of mono at 44100 Hz are 8820000 samples, 17640000 bytes at 16 bits, which is
    // just above the 16777216 bytes checked below.
    juce::AudioBuffer<float> silence (1, 200 * 44100);
    silence.clear();
    ASSERT_TRUE (test::writeWav (audio, silence, 44100.0, 16));
    ASSERT_GT (audio.getSize(), juce::int64 (16) << 20);
    Cart cart;
    cart.slot = 0;
    cart.name = "Hold";
    cart.filePath = audio.getFullPathName();
    // The id means nothing to the library of the importing side, so the asset looked up at the end
    // must be one that the import registered.
    cart.mediaAssetId = "media_0123456789ab"; // the exporting machine's asset
    const auto package = packages.getChildFile ("Hold.plinovabankpkg");
    BankPackage::ExportOptions options;
    options.includeMedia = true;
    BankPackage::ExportResult result;
    juce::String error;
    ASSERT_TRUE (BankPackage::exportBank (package, packagedBank ("Hold", "s-h", "bankfp2:h"), { &cart }, options, result,
                                          error, nullptr, {}, nullptr, {}))
        << error;
    // With about 17.6 million bytes of audio the whole package has to stay under roughly 176400
    // bytes.
    ASSERT_LT (package.getSize() * 100, audio.getSize()) << "packed more than a hundredfold";

    // Every message since this mark is searched, so the import is noticed even if another text has
    // followed it on the status line.
    const int mark = main->statusMessageCount();
    importWith (package, "Import");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        for (const auto& text : main->statusMessagesSince (mark))
            if (text.startsWith ("Imported Bank \"Hold\""))
                return true;
        return false;
    })) << main->statusMessagesSince (mark).joinIntoString (" | ");

    const Cart* imported = nullptr;
    for (const auto& c : main->setModel().carts)
        if (c->name == "Hold")
            imported = c.get();
    ASSERT_NE (imported, nullptr);
    EXPECT_NE (imported->filePath, audio.getFullPathName()) << "pointed at the imported copy";
    // The sizes agree, so the long silence was unpacked in full and not cut off at some limit.
    EXPECT_EQ (juce::File (imported->filePath).getSize(), audio.getSize());
    const auto* asset = main->mediaLibrary().findAsset (imported->mediaAssetId);
    ASSERT_NE (asset, nullptr) << imported->mediaAssetId;
    EXPECT_EQ (asset->duration_ms, 200000);
}

// Two carts in one slot cannot go into a Set (every later save would fail):
// the preview refuses the package and names them; the Set stays saveable.
TEST_F (BankPackageImportApp, PackageWithTwoCartsInOneSlotIsRefusedNamingThem)
{
    // Created at full size, so the addresses given to the export below stay valid.
    std::vector<Cart> carts (2);
    for (int i = 0; i < 2; ++i)
    {
        carts[(size_t) i].slot = 3;
        carts[(size_t) i].name = i == 0 ? "Intro" : "Outro";
        carts[(size_t) i].filePath = makeAudio ("twin" + juce::String (i) + ".wav", 300.0 + 50.0 * i);
    }
    const auto package = packages.getChildFile ("Twins.plinovabankpkg");
    BankPackage::ExportOptions options;
    options.includeMedia = true;
    BankPackage::ExportResult result;
    juce::String error;
    // The export accepts two carts in one slot; it is the preview that has to catch them.
    ASSERT_TRUE (BankPackage::exportBank (package, packagedBank ("Twins", "s-t", "bankfp2:t"), { &carts[0], &carts[1] },
                                          options, result, error, nullptr, {}, nullptr, {}))
        << error;
    const auto banksBefore = query ("SELECT name FROM banks ORDER BY idx;");

    main->previewImportBankPackage (package);
    ASSERT_TRUE (waitForDialog ("Package cannot be imported safely")) << main->statusMessage();
    const auto message = test::openConfirmDialog()->getMessage();
    EXPECT_TRUE (message.contains ("Cue pads \"Intro\" and \"Outro\" of Bank \"Twins\" are both in slot 3.")) << message;
    test::snapshotToScreens ("bankpackage-shared-slot-refused", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));

    // This succeeds only if nothing of the refused package has entered the model, as two carts in
    // one slot would make the save fail.
    save();
    EXPECT_EQ (query ("SELECT name FROM banks ORDER BY idx;"), banksBefore);
}

// A pad whose path is longer than any path here, as a Set may hold one: its
// Bank exports, and the package imports with that pad missing, in the time
// a short path takes (juce::File never tidies up such a path).
TEST_F (BankPackageImportApp, APadWithAPathLongerThanAnyHereImportsAsMissing)
{
    // 1 << 19 is 524288 repeats of two characters; with the leading slash and the file name the
    // path is 1048585 characters long.
    const auto overlong = "/" + juce::String::repeatedString ("./", 1 << 19) + "gone.wav";
    for (const bool withMedia : { true, false })
    {
        SCOPED_TRACE (withMedia ? "with media" : "without media");
        std::vector<Cart> carts (2);
        carts[0].slot = 0;
        carts[0].name = "Real";
        carts[0].filePath = makeAudio ("real.wav", 300.0);
        carts[1].slot = 1;
        carts[1].name = "Overlong";
        carts[1].filePath = overlong;
        // Each round has its own file, but both packages hold a Bank named "Long".
        const auto package = packages.getChildFile (withMedia ? "Long.plinovabankpkg" : "LongRefs.plinovabankpkg");
        BankPackage::ExportOptions options;
        options.includeMedia = withMedia;
        BankPackage::ExportResult result;
        juce::String error;
        ASSERT_TRUE (BankPackage::exportBank (package, packagedBank ("Long", "s-long", "bankfp2:long"),
                                              { &carts[0], &carts[1] }, options, result, error, nullptr, {}, nullptr, {}))
            << error;

        const int mark = main->statusMessageCount();
        main->previewImportBankPackage (package);
        ASSERT_TRUE (waitForDialog ("Import Plinova Bank Package")) << main->statusMessage();
        // The second round meets the Bank imported by the first one, so its preview offers a copy
        // instead of a plain import.
        ASSERT_TRUE (test::pressConfirmDialogButton (withMedia ? "Import" : "New Copy"));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            const auto shown = main->statusMessagesSince (mark);
            return std::any_of (shown.begin(), shown.end(), [] (const juce::String& m) { return m.startsWith ("Imported Bank"); });
        })) << main->statusMessagesSince (mark).joinIntoString (" | ");
    }

    int overlongPads = 0;
    for (const auto& cart : main->setModel().carts)
        if (cart->name == "Overlong")
        {
            ++overlongPads;
            // EXPECT_TRUE is used because EXPECT_EQ would print both paths on a mismatch, more
            // than a million characters each.
            EXPECT_TRUE (cart->filePath == overlong) << "the path is kept as it came";
        }
    // One pad from each round: packing media changes nothing for a file that was not there to
    // pack.
    EXPECT_EQ (overlongPads, 2);
    main->refreshMissingMediaIndicator();
    // The count arrives later, so it is polled for. Only the two "Overlong" pads are missing; the
    // "Real" pad of each round has its file.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->missingMediaCount() == 2; })) << main->missingMediaCount();
}
} // namespace plinova

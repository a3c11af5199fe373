/*
 * Drives the import of Bank collection packages through the running program, from choosing or
 * launching a file to the preview and the import itself. Typically a test puts carts into the open
 * Set, saves it, writes its Banks to a package with exportOpenSet and feeds that package back into
 * the same Set, so the Banks match unless the test alters them first. The preview arrives
 * asynchronously, so a test waits for the dialog before it presses a button, and for the status
 * text before it looks at the outcome. Outcomes are read from the model, the status line and the
 * history kept in the Set file.
 */
#include "app/PackageExportAppFixture.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankCollectionPackage.h"
#include "packages/PackageJson.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Packages are written straight through BankCollectionPackage, without the program's export
// command, its chooser or its dialogs. Since they are built from the live model, their Banks carry
// the identities of the open Set, which is what makes them duplicates on the way back in.
class BankCollectionImportApp : public test::PackageExportAppFixture
{
protected:
    // A collection of the open Set's Banks and carts, as the export writes it.
    juce::File exportOpenSet (const juce::String& name, bool includeMedia)
    {
        const auto file = packages.getChildFile (name);
        // One list of carts per Bank, in the order of the Banks. A Bank without carts still gets
        // its empty list, or the later lists would slide onto the wrong Banks: with one cart each
        // in the first two of four Banks the sizes are 1, 1, 0, 0.
        std::vector<std::vector<const Cart*>> carts;
        for (const auto& bank : main->setModel().banks)
        {
            // The lists borrow plain pointers from the model, which keeps ownership; they must not
            // outlive a change to its carts.
            auto& list = carts.emplace_back();
            for (const auto& cart : main->setModel().carts)
                if (cart != nullptr && cart->bankId == bank.id)
                    list.push_back (cart.get());
        }
        BankCollectionPackage::ExportOptions options;
        options.includeMedia = includeMedia;
        options.collectionName = "Pack";
        BankCollectionPackage::ExportResult result;
        juce::String error;
        // An ASSERT cannot be used in a function that returns a value, so a failed export is
        // recorded here and the caller still gets the path.
        EXPECT_TRUE (BankCollectionPackage::exportCollection (file, "Source", "sid", main->setModel().banks, carts,
                                                              options, result, error, nullptr, {}, nullptr, {}))
            << error;
        return file;
    }

    // Finds the newest entry of one event type by taking the highest id. If the Set file does not
    // open or holds no such entry the result stays a void var, whose properties read as void too,
    // so the caller's comparison fails instead of crashing.
    static juce::var lastDetails (const juce::File& setFile, const juce::String& type)
    {
        SQLiteDatabase db;
        juce::var parsed;
        if (db.openReadOnly (setFile))
        {
            auto s = db.prepare ("SELECT details_json FROM set_history_logs WHERE event_type = ?1 ORDER BY id DESC LIMIT 1;");
            s.bindText (1, type);
            juce::String error;
            if (s.step())
                PackageJson::parse (s.columnText (0), parsed, error);
        }
        return parsed;
    }

    // Captions come in the dialog's own button order, so a comparison checks order as well as
    // number. Without an open dialog the list is empty.
    juce::StringArray buttonTexts() const
    {
        juce::StringArray texts;
        if (auto* dialog = test::openConfirmDialog())
            for (int i = 0; i < dialog->getNumButtons(); ++i)
                texts.add (dialog->getButton (i)->getButtonText());
        return texts;
    }
};
} // namespace

TEST_F (BankCollectionImportApp, ImportPackageRoutesACollectionToItsPreviewWithTheDuplicates)
{
    const auto audio = appData.path().getChildFile ("audio/a.wav");
    audio.getParentDirectory().createDirectory();
    // The file holds 1200 bytes of text rather than real audio; export and preview count it as
    // media all the same.
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 300));
    addCart (0, 0, "A", audio.getFullPathName());
    // Two pads in different Banks share one file, which is why the preview below reports 2 cue
    // pads but 1 media file.
    addCart (1, 0, "B", audio.getFullPathName());
    bool saved = false;
    // The flag is checked right after the call, without running the message loop, so the callback
    // has to have come by the time saveSetThen returns.
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });
    ASSERT_TRUE (saved);
    // The chooser's answer must be in place before importSetPackage asks for a file.
    chosen = exportOpenSet ("Show.plinovapkg", true);

    main->importSetPackage();
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    EXPECT_EQ (chooserTitles, juce::StringArray { "Import Package" });
    const auto message = dialogMessage();
    EXPECT_TRUE (message.startsWith ("Imported Package: Show.plinovapkg\nType: Plinova Bank Collection Package\n"
                                     "Collection: Pack\nSource Set: Source\nBanks: 4\nCue Pads: 2\n"
                                     "Media included: Yes (1 files)\nMedia plan: "))
        << message;
    // The package came from this very Set, so all four Banks match by identity, including the two
    // that hold no carts.
    EXPECT_TRUE (message.contains ("\nDuplicate Banks detected.\n4 Banks with matching identity (same source Bank).\n"))
        << message;
    EXPECT_TRUE (message.contains ("Integrity: Verified (")) << message;
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Import All as New", "Skip Matching", "Cancel" }));
    EXPECT_EQ (main->statusMessage(), "Ready to import");
    test::snapshotToScreens ("bankcollection-import-preview", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));
    EXPECT_EQ (main->statusMessage(), "Import canceled");
    EXPECT_FALSE (main->packageWorker().isBusy());
}

// A collection given as a launch file opens the collection's preview, as
// the import does; its type is read off the message thread.
TEST_F (BankCollectionImportApp, ALaunchedCollectionPackageOpensItsPreview)
{
    const auto audio = appData.path().getChildFile ("audio/a.wav");
    audio.getParentDirectory().createDirectory();
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 300));
    addCart (0, 0, "A", audio.getFullPathName());
    bool saved = false;
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });
    ASSERT_TRUE (saved);
    // The collection is written under the extension ".plinovaset", so the preview asserted below
    // shows that the extension did not decide the type.
    const auto collection = exportOpenSet ("Launched.plinovaset", true);

    main->handleLaunchFile (collection);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    EXPECT_TRUE (dialogMessage().startsWith ("Imported Package: Launched.plinovaset\n")) << dialogMessage();
    // Taken before the click, so the message is found among those shown since then even if a later
    // one has already replaced it on the status line.
    const int mark = main->statusMessageCount();
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));
    EXPECT_TRUE (main->statusMessagesSince (mark).contains ("Import canceled")) << main->statusMessagesSince (mark).joinIntoString (" | ");
}

TEST_F (BankCollectionImportApp, ACollectionWithoutMediaWhoseAudioIsNowhereIsBlocked)
{
    // The pad names a file that was never created and the package is written without media, so
    // neither the package nor the disk can supply the audio.
    addCart (0, 0, "Gone", appData.path().getChildFile ("audio/gone.wav").getFullPathName());
    saveNow();
    const auto package = exportOpenSet ("Thin.plinovapkg", false);
    // Another Set's view of it: no Bank matches.
    for (auto& bank : main->setModel().banks)
    {
        // Identity, name and fingerprint all change, after the export, so the package keeps the
        // old values while the open Set has none of them.
        bank.stableBankId = "other-" + juce::String (bank.id);
        bank.name = "Other " + juce::String (bank.id);
        bank.bankFingerprint = {};
    }

    main->previewImportByPackageType (package, packages);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    EXPECT_TRUE (dialogMessage().startsWith ("The media for these Banks was not found in your uploads folder"));
    EXPECT_EQ (buttonTexts(), juce::StringArray { "OK" });
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    EXPECT_EQ (main->statusMessage(), "Import blocked: media for this collection was not found");

    // Once the audio is there the preview offers the import.
    const auto gone = appData.path().getChildFile ("audio/gone.wav");
    gone.getParentDirectory().createDirectory();
    // Four bytes that are no playable audio lift the block: the plan asks for a file at the
    // referenced path, not for one that decodes.
    gone.replaceWithText ("RIFF");
    main->previewImportByPackageType (package, packages);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    // Without duplicates there is nothing to skip, so a single import button remains, with a
    // caption that differs from the one shown beside "Skip Matching".
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Import All as New Banks", "Cancel" }));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));
    EXPECT_EQ (main->statusMessage(), "Import canceled");
}

TEST_F (BankCollectionImportApp, RoutingByTypeNotByName)
{
    // A ".plinovapkg" without "manifest.json" is planned as a Set package and refused as damaged.
    chosen = packages.getChildFile ("NoManifest.plinovapkg");
    {
        juce::ZipFile::Builder builder;
        // The builder owns the stream and reads it only in writeToStream. The MemoryBlock is a
        // temporary that is gone by then, so the stream must keep its own copy, which the argument
        // true asks for.
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("{}", 2), true), 6, "set-data/set.json",
                          juce::Time::getCurrentTime());
        // The inner scope ends the stream's life, which flushes and closes the file before the
        // import opens it.
        juce::FileOutputStream out (chosen);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    main->importSetPackage();
    ASSERT_TRUE (waitForDialog ("Package cannot be imported safely"));
    EXPECT_TRUE (dialogMessage().contains ("This package appears incomplete or damaged and cannot be imported safely."))
        << dialogMessage();
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));

    // A Bank package goes by its extension, whatever its manifest says: the
    // collection preview never opens for it.
    const auto collection = exportOpenSet ("Really.plinovapkg", false);
    const auto disguised = packages.getChildFile ("Disguised.plinovabankpkg");
    ASSERT_TRUE (collection.copyFileTo (disguised));
    main->previewImportByPackageType (disguised, packages);
    // The Bank package's check ends in a window of its own (its preview or its refusal).
    ASSERT_TRUE (test::runMessageLoopUntil ([this] {
        // Both halves count: the worker may be idle while its result is still on the way to the
        // message thread, and a window may be up while work goes on.
        return ! main->packageWorker().isBusy() && test::openConfirmDialog() != nullptr;
    }));
    if (auto* dialog = test::openConfirmDialog())
    {
        EXPECT_NE (dialog->getTitle(), "Import Plinova Bank Collection Package");
    }
    // The title of this window is left open above, so no button can be pressed by name.
    test::dismissAllDialogs();

    // Canceling the chooser leaves no status.
    main->showStatusMessage ("before");
    chosen = juce::File();
    main->importSetPackage();
    // The title list grows with each chooser: the first came from the damaged package above, as
    // previewImportByPackageType is given its file and asks for none.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return chooserTitles.size() == 2; }));
    // Drains what the canceled chooser may have posted, so that a late status text would show up
    // in the check below.
    EXPECT_TRUE (test::runPendingMessages());
    EXPECT_EQ (main->statusMessage(), "before");
}
TEST_F (BankCollectionImportApp, SkipMatchingIntoTheSourceSetImportsNothingAndLeavesTheFileAlone)
{
    const auto audio = appData.path().getChildFile ("audio/a.wav");
    audio.getParentDirectory().createDirectory();
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 300));
    addCart (0, 0, "A", audio.getFullPathName());
    saveNow();
    const auto package = exportOpenSet ("Back.plinovapkg", false);
    const auto setFile = juce::File (main->currentSetFile());
    const auto before = setFile.getLastModificationTime();
    // Keeps a later write from landing on the same modification time as the last save, which would
    // hide it from the comparison below.
    juce::Thread::sleep (20);

    main->previewImportByPackageType (package, packages);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Skip Matching"));
    ASSERT_TRUE (test::runMessageLoopUntil ([this] {
        return main->statusMessage().startsWith ("Bank Collection: nothing to import");
    })) << main->statusMessage();
    // A juce::String made from a plain literal expects ASCII, so text with the dash goes through
    // fromUTF8.
    EXPECT_EQ (main->statusMessage(),
               juce::String::fromUTF8 ("Bank Collection: nothing to import \xe2\x80\x94 4 matching Bank(s) skipped."));
    EXPECT_EQ (setFile.getLastModificationTime(), before) << "neither marked modified nor saved";
    EXPECT_EQ (main->setModel().banks.size(), 4u);
    const auto details = lastDetails (setFile, "bank_collection.imported");
    // Comparing the whole text pins the keys, their order and the counts. The package id is copied
    // from the details themselves, so it is checked only for its length afterwards.
    EXPECT_EQ (PackageJson::toText (details),
               "{\"collection_name\": \"Pack\", \"source_set_name\": \"Source\", \"source_package_id\": \""
                   + details["source_package_id"].toString()
                   + "\", \"imported_bank_count\": 0, \"skipped_matching_count\": 4}");
    EXPECT_EQ (details["source_package_id"].toString().length(), 36);
    EXPECT_EQ (journalEntries(), 0);
}

TEST_F (BankCollectionImportApp, ImportAllTakesTheEmptyBanksFirstThenAppends)
{
    const auto audio = appData.path().getChildFile ("audio/a.wav");
    audio.getParentDirectory().createDirectory();
    audio.replaceWithText (juce::String::repeatedString ("RIFF", 300));
    ASSERT_TRUE (main->setModel().renameBank (0, "Drums"));
    addCart (0, 0, "A", audio.getFullPathName());
    addCart (0, 1, "B", audio.getFullPathName());
    saveNow();
    const auto package = exportOpenSet ("All.plinovapkg", true);

    main->previewImportByPackageType (package, packages);
    ASSERT_TRUE (waitForDialog ("Import Plinova Bank Collection Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import All as New"));
    ASSERT_TRUE (test::runMessageLoopUntil ([this] {
        return main->statusMessage().startsWith ("Imported Bank Collection");
    })) << main->statusMessage();
    // Both pads refer to one file, so one copy serves two cue pads.
    EXPECT_EQ (main->statusMessage(),
               juce::String::fromUTF8 ("Imported Bank Collection \"Pack\" \xe2\x80\x94 4 Banks, 2 cue pads, 0 media reused, "
                                       "1 copied"));

    // The three empty Banks took the first three; the fourth came last.
    const auto& banks = main->setModel().banks;
    ASSERT_EQ (banks.size(), 5u);
    juce::StringArray names;
    for (const auto& bank : banks)
        names.add (bank.name);
    // "Drums" is still taken and gets the suffix. The empty Banks gave up their names when they
    // were filled: "Drums copy" took the place of the old "Bank 2", the incoming "Bank 2" that of
    // "Bank 3", "Bank 3" that of "Bank 4", and the incoming "Bank 4" was appended.
    EXPECT_EQ (names, juce::StringArray ({ "Drums", "Drums copy", "Bank 2", "Bank 3", "Bank 4" }));
    // The first imported Bank becomes the active one.
    EXPECT_EQ (main->activeBankPosition(), 1);
    int importedPads = 0;
    juce::String localPath;
    for (const auto& cart : main->setModel().carts)
        if (cart != nullptr && cart->bankId == banks[1].id)
        {
            ++importedPads;
            localPath = cart->filePath;
        }
    EXPECT_EQ (importedPads, 2);
    EXPECT_NE (localPath, audio.getFullPathName()) << "the imported pads play the local copy";

    const auto details = lastDetails (juce::File (main->currentSetFile()), "bank_collection.imported");
    EXPECT_EQ ((int) details["imported_bank_count"], 4);
    EXPECT_EQ ((int) details["cue_pad_count"], 2);
    // Matching Banks are counted here even though they were imported as new; the skipped count
    // stays 0.
    EXPECT_EQ ((int) details["duplicate_identity_count"], 4);
    EXPECT_EQ ((int) details["skipped_matching_count"], 0);
    ASSERT_NE (details.getDynamicObject(), nullptr);
    // The reference points into the object held by details, which therefore has to stay alive.
    // Index 15 is the last of the 16 properties, so the routing report closes the list; the
    // details of an import that skips everything have five keys.
    const auto& properties = details.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 16) << "the routing report comes with the Banks' routes";
    EXPECT_EQ (properties.getName (15).toString(), "routing_compat");
    EXPECT_EQ (journalEntries(), 0);
}
} // namespace plinova

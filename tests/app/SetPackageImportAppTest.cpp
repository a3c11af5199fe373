/*
 * Checks importing a Set package: the preview dialog, the Set file and media it produces, and what
 * remains after damage, cancellation or an unwritable folder. Most tests first export the open Set
 * with real audio, then bring that package back through the preview or by committing a plan
 * directly. Results are read from the written Set files with SQL and compared with the source
 * audio, while status texts, the journal and folder contents show whether an operation ended
 * cleanly. Imports finish in the background, so a test has to wait for one to end before it starts
 * the next.
 */
#include "BackgroundWorkTestSupport.h"
#include "app/ConfirmDialogTestSupport.h"
#include "app/MainComponent.h"
#include "app/PackageExportAppFixture.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SQLiteStatement.h"
#include "packages/PackageJson.h"
#include "packages/SetPackage.h"
#include "platform/FolderWritable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// The program with its first Set open, two carts on real audio files, and
// the Set exported as a package with its media.
class SetPackageImportApp : public test::PackageExportAppFixture
{
protected:
    juce::File makeAudio (const juce::String& name, double frequency)
    {
        const auto file = appData.path().getChildFile ("audio/" + name);
        file.getParentDirectory().createDirectory();
        // 4800 samples at 48000 Hz make a tenth of a second. Each caller passes its own frequency,
        // so two files differ in content and a mix-up between them shows. EXPECT is used because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, 4800, 48000.0, frequency, 0.5f), 48000.0, 16));
        return file;
    }

    // Saves the open Set with two carts and writes it as a package with media.
    juce::File exportWithMedia()
    {
        for (const auto& [slot, name, freq] : { std::tuple { 0, "Kick", 220.0 }, std::tuple { 1, "Snare", 440.0 } })
        {
            auto* cart = main->setModel().getOrCreateCart (0, slot);
            cart->name = name;
            cart->filePath = makeAudio (juce::String (name) + ".wav", freq).getFullPathName();
            // Added in slot order, so index i here matches row i of a query ordered by slot.
            originals.add (cart->filePath);
        }
        // The carts were changed directly in the model, so the change has to be announced by hand
        // before saving.
        main->markDirty();
        bool saved = false;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        // The export below reads the Set's file on disk, so it must not start until the save has
        // reported success.
        EXPECT_TRUE (test::runMessageLoopUntil ([&saved] { return saved; }));

        const auto package = packages.getChildFile ("Show.plinovapkg");
        SetPackage::ExportOptions options;
        options.includeMedia = true;
        options.displayName = "Show";
        SetPackage::ExportResult result;
        juce::String error;
        // Calls the exporter itself, without dialogs or worker. The package carries the open Set's
        // own id, which is why a later preview reports a duplicate identity.
        EXPECT_TRUE (SetPackage::exportSetSnapshot (juce::File (main->currentSetFile()), package,
                                                    main->setModel().stableSetId, main->setModel().contentFingerprint,
                                                    {}, originals, options, result, error, {}, nullptr, nullptr, {}))
            << error;
        return package;
    }

    // Full paths of the source audio files, in slot order. Each call of exportWithMedia adds two
    // more, so the indexes hold for one call per test.
    juce::StringArray originals;
};

// Makes a folder this process cannot write, or writable again: mode 0555 for
// a user; root passes over modes, so for root the folder is made immutable.
bool protectFolder (const juce::File& folder, bool protect)
{
    // getFullPathName returns a reference to the string inside `folder`, so this pointer stays
    // valid as long as `folder` does.
    const auto path = folder.getFullPathName().toRawUTF8();
    if (geteuid() != 0)
        return chmod (path, protect ? 0555 : 0755) == 0;
    // A read-only descriptor is enough for the flag calls below, and O_DIRECTORY makes the open
    // fail for anything but a folder.
    const int fd = open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The present flags are read first and only the immutable bit is changed, so other attributes
    // of the folder survive.
    int flags = 0;
    bool ok = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok)
    {
        flags = protect ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Fails on file systems without such flags; the caller gets false and can skip its test.
        ok = ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close (fd);
    // False means the protection was not changed, whichever of the two calls refused.
    return ok;
}
} // namespace

// Imports the same package twice into one folder. The first pass checks names, remapped paths,
// history and journal; the second checks the naming of a further copy and what happens when a
// cached file has been altered in between.
TEST_F (SetPackageImportApp, ImportAsNewCopyCachesRegistersAndRemapsMedia)
{
    const auto package = exportWithMedia();
    const auto folder = appData.path().getChildFile ("imports");
    folder.createDirectory();

    main->previewImportPackage (package, folder);
    ASSERT_TRUE (waitForDialog ("Import Plinova Package"));
    auto* dialog = test::openConfirmDialog();
    const auto message = dialog->getMessage();
    EXPECT_TRUE (message.startsWith ("Package: Show.plinovapkg\nType: Plinova Set Package\nSet: Show\n"
                                     "Media included: Yes (2 files)\n"))
        << message;
    // The Set the package was made from is still open in this program, so its identity is already
    // taken.
    EXPECT_TRUE (message.contains ("Duplicate Set Identity Found."));
    EXPECT_TRUE (message.contains ("Integrity: Verified ("));
    test::snapshotToScreens ("setpackage-import-preview", dialog);
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import as New Copy"));

    // The file name comes from the display name given at export.
    const auto target = folder.getChildFile ("Show.plinova");
    ASSERT_TRUE (waitForStatus ("Imported Show")) << main->statusMessage();
    test::dismissModalComponents(); // the unsaved-changes question, when one came
    ASSERT_TRUE (target.existsAsFile());

    const auto mediaRoot = main->packageMediaRoot();
    // Ordered by slot to line up with `originals`, which was filled in the same order.
    const auto paths = querySetFile (target, "SELECT file_path FROM carts WHERE file_path <> '' ORDER BY slot;");
    ASSERT_EQ (paths.size(), 2);
    for (int i = 0; i < paths.size(); ++i)
    {
        // The carts must point at the extracted media and no longer at the files they were
        // exported from.
        EXPECT_TRUE (juce::File (paths[i]).isAChildOf (mediaRoot)) << paths[i];
        juce::MemoryBlock a, b;
        juce::File (paths[i]).loadFileAsData (a);
        juce::File (originals[i]).loadFileAsData (b);
        EXPECT_TRUE (a == b);
    }
    const auto events = querySetFile (target, "SELECT event_type FROM set_history_logs ORDER BY id;");
    ASSERT_FALSE (events.isEmpty());
    EXPECT_TRUE (events.contains ("set.imported_with_media"));
    // Picks out the import event alone, so row 0 is its details however many other events the
    // history holds.
    const auto details = querySetFile (target, "SELECT details_json FROM set_history_logs WHERE event_type = "
                                        "'set.imported_with_media';");
    juce::var json;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (details[0], json, error));
    juce::StringArray keys;
    for (const auto& p : json.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    // Names and order of the keys are both fixed here. The text is cut at ",routing_compat", so
    // "a,b,routing_compat,c" would be compared as "a,b"; if that key is absent, the whole list is
    // compared.
    EXPECT_EQ (keys.joinIntoString (",").upToFirstOccurrenceOf (",routing_compat", false, false),
               "package_type,package_format_version,legacy_package_format,media_included,media_total_count,"
               "media_reused_count,media_copied_count,media_registered_count,media_missing_count,media_invalid_count");
    EXPECT_EQ ((int) json["media_total_count"], 2);
    // A finished import must take its own journal entry away again.
    EXPECT_EQ (main->packageOperationJournal().getFolder().getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0);

    // The second import as a new copy takes the next name and copies nothing;
    // a cached file changed meanwhile is not trusted but extracted afresh.
    juce::File (paths[0]).replaceWithText ("changed");
    // Both the package job and the loading of the imported Set have to be over before another
    // import is started.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy() && ! main->isSetLoadBusy(); }));
    main->previewImportPackage (package, folder);
    ASSERT_TRUE (waitForDialog ("Import Plinova Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import as New Copy"));
    const auto second = folder.getChildFile ("Show (imported 2).plinova");
    // The status of the first import begins with the same words, so the text alone could end this
    // wait too early; the new file has to exist as well.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second.existsAsFile() && main->statusMessage().startsWith ("Imported Show"); }));
    const auto secondPaths = querySetFile (second, "SELECT file_path FROM carts WHERE file_path <> '' ORDER BY slot;");
    ASSERT_EQ (secondPaths.size(), 2);
    juce::MemoryBlock fresh, original;
    juce::File (secondPaths[0]).loadFileAsData (fresh);
    juce::File (originals[0]).loadFileAsData (original);
    // The second Set gets the original audio although the first cached file now holds other
    // content.
    EXPECT_TRUE (fresh == original);
    // The altered file is left as it is, since the first imported Set still refers to it. The
    // fresh copy must therefore lie at a different path.
    EXPECT_EQ (juce::File (paths[0]).loadFileAsString(), "changed");
}

TEST_F (SetPackageImportApp, DamagedPackageOpensTheValidationDialogAndSavesItsReport)
{
    const auto package = exportWithMedia();
    // Flip one byte inside a media entry's data: the checksum no longer matches.
    juce::MemoryBlock bytes;
    package.loadFileAsData (bytes);
    // Entry names stand as plain text in the archive, so the first match marks the start of a
    // media entry's name.
    const auto marker = juce::String ("media/assets/");
    int offset = -1;
    // The test is written as i + 64 < size, not i < size - 64, because an unsigned subtraction
    // would wrap for a tiny file. The margin keeps the 13-byte comparison inside the buffer.
    for (size_t i = 0; i + 64 < bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, marker.toRawUTF8(), (size_t) marker.length()) == 0)
        {
            // Counted from the start of the name, 200 bytes lead past it into the content; each
            // source file holds 9600 bytes of samples.
            offset = (int) i + 200;
            break;
        }
    // When no marker was found the offset is still -1, and the write below would land in front of
    // the buffer.
    ASSERT_GT (offset, 0);
    // XOR with a nonzero value is sure to change the byte, whatever it was, and the file keeps its
    // length.
    static_cast<char*> (bytes.getData())[offset] ^= 0x5a;
    const auto damaged = packages.getChildFile ("Damaged.plinovapkg");
    damaged.replaceWithData (bytes.getData(), bytes.getSize());

    main->previewImportPackage (damaged, packages);
    ASSERT_TRUE (waitForDialog ("Package cannot be imported safely"));
    auto* dialog = test::openConfirmDialog();
    EXPECT_TRUE (dialog->getMessage().startsWith ("Reason:\n")) << dialog->getMessage();
    EXPECT_TRUE (dialog->getMessage().contains ("\nValidation status: failed\nCategory: "));
    // The failure dialog has its own set of buttons; the one that saves the report is used below.
    EXPECT_EQ (dialog->getNumButtons(), 3);
    test::snapshotToScreens ("setpackage-validation-failure", dialog);

    // As with packages, the extension is replaced: "report.txt" is chosen and "report.json" is
    // written.
    chosen = appData.path().getChildFile ("report.txt");
    ASSERT_TRUE (test::pressConfirmDialogButton ("Save Report..."));
    ASSERT_TRUE (waitForStatus ("Validation report saved: report.json")) << main->statusMessage();
    const auto report = appData.path().getChildFile ("report.json");
    juce::var json;
    juce::String error;
    // The report has to be valid JSON by the package parser's own rules, not merely contain the
    // expected words.
    ASSERT_TRUE (PackageJson::parse (report.loadFileAsString(), json, error)) << error;
    EXPECT_EQ (json["report_type"].toString(), "plinova.package_validation");
    EXPECT_EQ (json["validation_status"].toString(), "failed");
    // An import would have used the Set's name "Show" and not the package's file name, so this is
    // the file to look for.
    EXPECT_FALSE (packages.getChildFile ("Show.plinova").exists());
}
} // namespace plinova

namespace plinova
{
// Restoring touches two places, the mark inside the Set file and the program's Set list. When the
// second fails, the file must still be marked deleted, or the two would disagree.
TEST_F (SetPackageImportApp, RestoreWhoseRegistryWriteFailsPutsTheDeletedMarkBack)
{
    const auto copy = appData.path().getChildFile ("deleted/Old Show.plinova");
    // SQLite creates the database file but not its folder.
    copy.getParentDirectory().createDirectory();
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.openReadOnly (juce::File (main->currentSetFile())));
        // VACUUM INTO writes a complete copy and leaves the open Set untouched, so a read-only
        // connection will do. Quotes in the path are doubled for SQL: a folder named o'neil
        // becomes o''neil. The scope closes the connection before the copy is marked.
        ASSERT_TRUE (db.exec ("VACUUM INTO '" + copy.getFullPathName().replace ("'", "''") + "';")) << db.lastErrorMessage();
    }
    juce::String error, id;
    ASSERT_TRUE (SQLiteSetStore::markFileDeleted (copy, error, id)) << error;

    // The plan is filled in by hand with the fields this test needs, so no package has to be built
    // or previewed.
    SetPackage::ImportPlan plan;
    plan.duplicateKind = 3;
    plan.existingSetFile = copy;
    plan.existingSetName = "Old Show";
    // Has to be set before the restore is started, as it makes that restore's registry write fail.
    main->failRegistryRestoreForTest = true;
    main->restoreExistingFromPreview (plan);
    ASSERT_TRUE (waitForStatus ("Couldn't update the Set list")) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(),
               "Couldn't update the Set list (registry write failed). Old Show was NOT restored. Try again.");
    // Read back from the file itself, because the status text alone would not show that the mark
    // is there.
    EXPECT_TRUE (SQLiteSetStore::isFileMarkedDeleted (copy));
}
} // namespace plinova

namespace plinova
{
// Skips the preview dialog by building the plan and committing it directly, which leaves no gap
// between the start of the import and the cancel request.
TEST_F (SetPackageImportApp, CanceledCommitLeavesNoSetFileNoAssetsAndNoJournalEntry)
{
    const auto package = exportWithMedia();
    const auto folder = appData.path().getChildFile ("imports");
    folder.createDirectory();
    SetPackage::ImportPlan plan;
    juce::String error;
    ASSERT_TRUE (SetPackage::buildImportPlanWithLocalMedia (package, main->packageMediaRoot(), nullptr, plan, error,
                                                            nullptr, nullptr))
        << error;
    // Compared as a count afterwards, because the carts' own audio may already be in the library.
    const auto assetsBefore = main->mediaLibrary().getAssets().size();

    main->commitImportFromPackage (plan, folder, true);
    // The flag is fetched after the commit has begun, so it belongs to this job. No messages run
    // between the two calls.
    main->packageCancelFlag()->store (true); // as the badge's cancel button does
    ASSERT_TRUE (waitForStatus ("Set package import canceled")) << main->statusMessage();
    EXPECT_FALSE (folder.getChildFile ("Show.plinova").exists());
    // Counts every file, so a temporary one under another name would fail here too.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_EQ (main->mediaLibrary().getAssets().size(), assetsBefore);
    EXPECT_EQ (main->packageOperationJournal().getFolder().getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0);
}
} // namespace plinova

namespace plinova
{
// A package started as the launch file from a folder that cannot be written
// (a read-only share): the import names that folder as the cause, not damage,
// and the program opens with an untitled Set as a first start does.
TEST_F (SetPackageImportApp, ALaunchPackageInAFolderThatCannotBeWrittenNamesTheFolderAndASetOpens)
{
    const auto package = exportWithMedia();
    const auto shelf = appData.path().getChildFile ("shelf");
    ASSERT_TRUE (shelf.createDirectory());
    const auto launched = shelf.getChildFile ("Show.plinovapkg");
    // The package has to be copied in before the folder is protected; afterwards nothing can be
    // created there.
    ASSERT_TRUE (package.copyFileTo (launched));
    if (! protectFolder (shelf, true))
        GTEST_SKIP() << "this file system cannot make a folder unwritable for this user";
    // Lifts the protection on each way out of the test, including a failed ASSERT or a skip, which
    // simply return. While protected, the folder's contents could not be deleted when the
    // temporary data is cleaned up.
    struct Unprotect
    {
        juce::File folder;
        ~Unprotect() { protectFolder (folder, false); }
    } unprotect { shelf };
    // An empty text means the folder can be written. Protection that was set but has no effect
    // would make the rest of the test meaningless.
    if (checkFolderWritable (shelf).isEmpty())
        GTEST_SKIP() << "the protected folder can still be written";

    test::dismissModalComponents();
    // Destroyed first on purpose: with the assignment alone, the new component would be built
    // while the old one still existed.
    main.reset();
    main = std::make_unique<MainComponent> (launched);
    main->setSize (1280, 800);
    ASSERT_TRUE (waitForDialog ("Import Plinova Package"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import as New Copy"));

    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    ASSERT_TRUE (waitForStatus ("This Set cannot be imported here")) << main->statusMessage();
    // The two ways of protecting the folder give different system errors: the immutable flag used
    // for root yields "Operation not permitted", mode 0555 yields "Permission denied".
    EXPECT_EQ (main->statusMessage(), "This Set cannot be imported here: The folder \"" + shelf.getFullPathName()
                                          + "\" cannot be written (" + (geteuid() == 0 ? "Operation not permitted" : "Permission denied")
                                          + ").");
    EXPECT_FALSE (main->statusMessage().contains ("damaged"));
    // The one visible entry is the package itself, so no Set file was left beside it.
    EXPECT_EQ (shelf.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    // The untitled Set must be created somewhere else, as its usual place beside the launch file
    // is closed to it.
    EXPECT_NE (juce::File (main->currentSetFile()).getParentDirectory(), shelf);
    test::snapshotToScreens ("setpackage-import-unwritable-folder", main.get());

    ASSERT_TRUE (waitForDialog ("Set Not Imported"));
    EXPECT_TRUE (dialogMessage().startsWith (checkFolderWritable (shelf) + "\n\n")) << dialogMessage();
    test::snapshotToScreens ("setpackage-import-unwritable-folder-dialog", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
}
// A pad whose path is longer than any path here, as a Set may hold one: the
// Set exports with and without its media, and each package previews and
// imports with that pad kept byte for byte and missing, in the time a short
// path takes (juce::File never tidies up such a path).
TEST_F (SetPackageImportApp, APadWithAPathLongerThanAnyHereImportsAsMissing)
{
    // 1 << 19 is 524,288 repeats of "./", so the path has 1,048,585 characters, far above the 4096
    // Linux accepts. Resolved, it would be just "/gone.wav".
    const auto overlong = "/" + juce::String::repeatedString ("./", 1 << 19) + "gone.wav";
    auto* real = main->setModel().getOrCreateCart (0, 0);
    real->name = "Real";
    real->filePath = makeAudio ("Real.wav", 330.0).getFullPathName();
    auto* gone = main->setModel().getOrCreateCart (0, 1);
    gone->name = "Overlong";
    gone->filePath = overlong;
    // The pads go with the Set the first import replaces: their paths are kept here.
    const auto realPath = real->filePath;
    // Cleared so that a later use by mistake hits a null pointer instead of a cart that has been
    // destroyed.
    real = gone = nullptr;
    main->markDirty();
    bool saved = false;
    main->saveSetThen ([&saved] (bool ok) { saved = ok; });
    ASSERT_TRUE (test::runMessageLoopUntil ([&saved] { return saved; }));

    const auto folder = appData.path().getChildFile ("imports");
    folder.createDirectory();
    int imported = 0;
    // The second pass exports the Set that the first pass imported, so the long path has to
    // survive two round trips.
    for (const bool withMedia : { true, false })
    {
        SCOPED_TRACE (withMedia ? "with media" : "without media");
        const auto package = packages.getChildFile (withMedia ? "Long.plinovapkg" : "LongRefs.plinovapkg");
        SetPackage::ExportOptions options;
        options.includeMedia = withMedia;
        options.displayName = "Long";
        SetPackage::ExportResult result;
        juce::String error;
        ASSERT_TRUE (SetPackage::exportSetSnapshot (juce::File (main->currentSetFile()), package,
                                                    main->setModel().stableSetId, main->setModel().contentFingerprint,
                                                    {}, { realPath, overlong }, options, result, error, {},
                                                    nullptr, nullptr, {}))
            << error;

        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy() && ! main->isSetLoadBusy(); }));
        main->previewImportPackage (package, folder);
        ASSERT_TRUE (waitForDialog ("Import Plinova Package")) << main->statusMessage();
        ASSERT_TRUE (test::pressConfirmDialogButton ("Import as New Copy"));
        // Both packages carry the display name "Long", so the second import finds that name taken
        // and becomes "Long (imported 2)", although its package is called LongRefs.
        const auto target = folder.getChildFile (++imported == 1 ? "Long.plinova" : "Long (imported 2).plinova");
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return target.existsAsFile() && main->statusMessage().startsWith ("Imported Long"); }))
            << main->statusMessage();
        test::dismissModalComponents();
        // Compares the whole text and also requires exactly one row, so a shortened path or a
        // doubled cart fails.
        EXPECT_EQ (querySetFile (target, "SELECT file_path FROM carts WHERE name = 'Overlong';"), juce::StringArray (overlong));
    }

    // The last import is the open Set: its pad is counted missing.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->isSetLoadBusy(); }));
    main->refreshMissingMediaIndicator();
    // Only the long path counts as missing; the "Real" pad must still find its audio. The count is
    // polled because the refresh may deliver it later.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->missingMediaCount() == 1; })) << main->missingMediaCount();
}
} // namespace plinova

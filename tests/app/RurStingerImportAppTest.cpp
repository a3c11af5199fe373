// Importing a RUR Stinger bank file through the file menu's command, with the
// program's dialogs and choosers answered by the test.

#include "app/PackageExportAppFixture.h"
#include "common/AudioFixtures.h"
#include "setlifecycle/InstanceModes.h"

#include <sys/stat.h>

namespace plinova
{
namespace
{
// Each test writes a bank file and its media under a scratch folder, starts the import command and
// then plays the operator, pressing buttons on the dialogs as they appear. The choosers take their
// answers from two members, so a test must set those before the step that opens the chooser. An
// import runs through up to two dialogs: one about media not found at their paths, then a preview
// of the new bank. Results are checked in the dialog text, the in-memory model, the media library
// and the saved Set file.
class RurStingerImportAppTest : public test::PackageExportAppFixture
{
protected:
    void SetUp() override
    {
        PackageExportAppFixture::SetUp();
        // The answers are read through this when a chooser opens, so a test can assign them after
        // set-up. A title other than the media folder's gets the bank file.
        main->fileChooserAnswer = [this] (const juce::String& title) {
            chooserTitles.add (title);
            return title == "Choose media folder" ? searchFolder : chosen;
        };
    }

    // Writes 9600 samples at 48 kHz, a 0.2 s mono tone, creating parent folders first. The samples
    // are the same for each file, so files differ by path only.
    juce::File wav (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, 9600, 48000.0, 440.0, 0.3f), 48000.0, 16));
        return file;
    }

    juce::File root = appData.path().getChildFile ("stinger");
    // Left empty by the tests that do not search a folder.
    juce::File searchFolder;
};

TEST_F (RurStingerImportAppTest, ImportsPlacedButtonsAsANewBankAfterSearchingAFolder)
{
    // a.wav sits beside the bank's folder, b.wav and c.wav only in the search
    // folder, intro.wav there twice.
    wav (root.getChildFile ("Audio/a.wav"));
    searchFolder = root.getChildFile ("Search");
    wav (searchFolder.getChildFile ("Beds/b.wav"));
    wav (searchFolder.getChildFile ("c.wav"));
    wav (searchFolder.getChildFile ("one/intro.wav"));
    wav (searchFolder.getChildFile ("two/intro.wav"));

    juce::String stg = "[General]\r\nTitle=Show\r\n[Buttons]\r\n";
    // Relative to Banks, the first form leads to the real Audio/a.wav. The second is an absolute
    // path of another machine, and the third names a file that is not beside the bank, so both
    // need the search.
    const char* forms[] = { "..\\Audio\\a.wav", "C:\\Station\\Audio\\b.wav", "c.wav" };
    // Of 40 buttons, i % 3 gives 14 to a.wav and 13 each to b.wav and c.wav. With intro.wav added
    // below that makes 41 entries, of which 13 + 13 + 1 = 27 are missing at first.
    for (int i = 0; i < 40; ++i)
        stg << i << "File=" << forms[i % 3] << "\r\n" << i << "Color=" << (i % 2 == 0 ? 255 : 65280) << "\r\n";
    stg << "576File=intro.wav\r\n";
    // The bank is expected to be named after this file, not after the Title=Show line.
    chosen = root.getChildFile ("Banks/Morning Show.STG");
    chosen.getParentDirectory().createDirectory();
    ASSERT_TRUE (chosen.replaceWithText (stg));

    const auto assetsBefore = main->mediaLibrary().getAssets().size();
    const int banksBefore = (int) main->setModel().banks.size();

    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    EXPECT_EQ (dialogMessage(), "27 of 41 media files were not found at their original location.\n\n"
                                "Choose a folder to search for them, or continue importing only the 14 found.");
    test::snapshotToScreens ("rurstinger-missing", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Choose folder..."));

    // Waits on the message, as the earlier dialog's title would not show that the preview has
    // replaced it. No dialog may be open between the two, hence the null check.
    ASSERT_TRUE (test::runMessageLoopUntil ([] {
        auto* d = test::openConfirmDialog();
        return d != nullptr && d->getMessage().startsWith ("New bank:");
    }));
    // The three counts account for each entry: 36 + 1 + 4 = 41.
    EXPECT_EQ (dialogMessage(), "New bank: \"Morning Show\"  (9 x 8 grid)\nCues to import: 36\n"
                                "Ambiguous matches (skipped): 1\nDid not fit (surplus): 4\n");
    test::snapshotToScreens ("rurstinger-preview", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import"));

    const auto setFile = juce::File (main->currentSetFile());
    // The import finishes after the button press returns, so its history row marks the end. The
    // checks below rely on that.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        const auto rows = history (setFile);
        return ! rows.isEmpty() && rows[rows.size() - 1].startsWith ("bank.imported");
    })) << main->statusMessage();
    const auto rows = history (setFile);
    EXPECT_EQ (rows[rows.size() - 1], "bank.imported:Morning Show.STG");
    EXPECT_TRUE (main->statusMessage().startsWith ("Imported Bank \"Morning Show\"")) << main->statusMessage();
    // 36 cues share three files, so three assets are added, even though the three hold the same
    // samples.
    EXPECT_EQ (main->mediaLibrary().getAssets().size(), assetsBefore + 3);
    // An empty Bank of the new Set is reused, else the Bank is appended.
    EXPECT_LE ((int) main->setModel().banks.size(), banksBefore + 1);
    // Points into the model's vector, so it is used before the message loop runs again.
    const Bank* imported = nullptr;
    for (const auto& b : main->setModel().banks)
        if (b.name == "Morning Show")
            imported = &b;
    ASSERT_NE (imported, nullptr);
    EXPECT_EQ (imported->gridRows, 8);
    EXPECT_EQ (imported->gridCols, 9);

    // Reads the file itself, so that the cues are proved saved and not just present in memory.
    SQLiteDatabase db;
    ASSERT_TRUE (db.openReadOnly (setFile));
    auto q = db.prepare ("SELECT c.slot, c.colour FROM carts c JOIN banks b ON b.id = c.bank_id "
                         "WHERE b.name = 'Morning Show' ORDER BY c.slot;");
    int n = 0;
    while (q.step())
    {
        // Rows come in slot order, so a gap or a duplicate slot fails here.
        EXPECT_EQ (q.columnInt (0), n);
        // The bank file keeps red in the low byte: 255 (0x0000FF) becomes opaque red 0xFFFF0000.
        // 65280 (0x00FF00) is green in either byte order, so only the even slots prove the swap.
        EXPECT_EQ ((juce::int64) q.columnInt64 (1), n % 2 == 0 ? 0xFFFF0000ll : 0xFF00FF00ll) << n;
        ++n;
    }
    EXPECT_EQ (n, 36);
    auto details = db.prepare ("SELECT details_json FROM set_history_logs ORDER BY id DESC LIMIT 1;");
    ASSERT_TRUE (details.step());
    const auto json = juce::JSON::parse (details.columnText (0));
    EXPECT_EQ (json["source_bank_name"].toString(), "Morning Show");
    // Counts distinct files, not cues.
    EXPECT_EQ ((int) json["media_total_count"], 3);
    EXPECT_EQ ((int) json["media_registered_count"], 3);
    EXPECT_EQ ((int) json["media_missing_count"], 0);
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return ! main->importBadge().isVisible(); }));
    test::snapshotToScreens ("rurstinger-imported", main.get());
}

TEST_F (RurStingerImportAppTest, WriteGuardRefusalRemovesTheNewAssetsWithTheirFiles)
{
    // Both files lie beside the bank, so the preview comes without the missing-media dialog.
    wav (root.getChildFile ("Banks/a.wav"));
    wav (root.getChildFile ("Banks/b.wav"));
    chosen = root.getChildFile ("Banks/guard.stg");
    ASSERT_TRUE (chosen.replaceWithText ("[Buttons]\n0file=a.wav\n1file=b.wav\n2file=a.wav\n"));
    const auto assetsBefore = main->mediaLibrary().getAssets().size();
    // Counted recursively, to catch files left in subfolders of the media root.
    const auto mediaFilesBefore = main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true).size();

    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    EXPECT_TRUE (dialogMessage().startsWith ("New bank: \"guard\"  (9 x 8 grid)\nCues to import: 3\n")) << dialogMessage();

    // The mode changes while the preview is open. Set before the command, it would test a refusal
    // at the start instead of one after the operator has agreed.
    auto record = main->instanceStatus().getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    main->instanceStatus().setStatus (record);
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import"));
    // The refusal comes as a JUCE alert window, not as the program's confirm dialog, so it is
    // looked for as the modal component.
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }));
    EXPECT_TRUE (test::dismissModalComponents());

    EXPECT_EQ (main->mediaLibrary().getAssets().size(), assetsBefore);
    EXPECT_EQ (main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true).size(), mediaFilesBefore);
    for (const auto& b : main->setModel().banks)
        EXPECT_NE (b.name, "guard");
}

// Lines holding a NUL are damage the reader skips: the preview says how many,
// and so does the refusal of a file that had nothing else.
TEST_F (RurStingerImportAppTest, SkippedDamagedLinesAreCounted)
{
    // Takes a std::string because its length counts bytes past a NUL. An ASSERT in here leaves
    // only the lambda, not the test.
    const auto writeStg = [this] (const char* name, const std::string& bytes)
    {
        chosen = root.getChildFile (name);
        chosen.getParentDirectory().createDirectory();
        ASSERT_TRUE (chosen.replaceWithData (bytes.data(), bytes.size()));
    };
    wav (root.getChildFile ("Banks/a.wav"));
    const char damaged[] = "[Buttons]\n0file=a.wav\n1file=b\0.wav\n";
    // The explicit length keeps the NUL inside the line, and the - 1 drops the literal's own
    // terminator.
    writeStg ("Banks/damaged.stg", std::string (damaged, sizeof (damaged) - 1));
    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    EXPECT_EQ (dialogMessage(), "New bank: \"damaged\"  (9 x 8 grid)\nCues to import: 1\nDamaged lines (skipped): 1\n");
    test::snapshotToScreens ("stinger-damaged-lines", test::openConfirmDialog());
    // Closes the preview, so that the next wait for the same title cannot match it.
    ASSERT_TRUE (test::pressConfirmDialogButton ("Cancel"));

    // The section header is intact, so the reason expected is about missing entries, not a missing
    // section.
    const char allDamaged[] = "[Buttons]\n0file=a\0.wav\n1file=b\0.wav\n";
    writeStg ("Banks/all-damaged.stg", std::string (allDamaged, sizeof (allDamaged) - 1));
    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    EXPECT_EQ (dialogMessage(), "This .stg file could not be read: No usable button entries found in the [Buttons] "
                                "section.\n\n2 damaged lines (holding a NUL character) were skipped.");
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
}

TEST_F (RurStingerImportAppTest, RefusesOtherFilesAndUnreadableBanks)
{
    struct Case { const char* name; const char* text; const char* message; };
    // The first text is a valid bank, so only its extension can cause the refusal. The second has
    // the right extension but its entry sits in another section.
    const std::vector<Case> cases {
        { "bank.txt", "[Buttons]\n1file=a.wav\n", "Please choose a .stg RUR/Stinger bank file." },
        { "empty.stg", "[Other]\n1file=a.wav\n", "This .stg file could not be read: No [Buttons] section found in the Stinger file." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        chosen = root.getChildFile (c.name);
        chosen.getParentDirectory().createDirectory();
        ASSERT_TRUE (chosen.replaceWithText (c.text));
        main->importRurStingerBank();
        ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
        EXPECT_EQ (dialogMessage(), c.message);
        ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));
    }

    // A FIFO named like a bank file would block the window until something
    // wrote to it: it is refused at once.
    chosen = root.getChildFile ("pipe.stg");
    ASSERT_EQ (::mkfifo (chosen.getFullPathName().toRawUTF8(), 0600), 0);
    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    EXPECT_EQ (dialogMessage(), "This .stg file could not be read: The Stinger file is not a regular file: "
                                    + chosen.getFullPathName());
    test::snapshotToScreens ("stinger-fifo-refused", test::openConfirmDialog());
    ASSERT_TRUE (test::pressConfirmDialogButton ("OK"));

    // Nothing found and nothing chosen: "Import found only" has nothing to stage.
    chosen = root.getChildFile ("lost.stg");
    ASSERT_TRUE (chosen.replaceWithText ("[Buttons]\n1file=C:\\gone.wav\n"));
    main->importRurStingerBank();
    ASSERT_TRUE (waitForDialog ("Import RUR/Stinger Bank"));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import found only"));
    ASSERT_TRUE (test::runMessageLoopUntil ([] {
        auto* d = test::openConfirmDialog();
        return d != nullptr && d->getMessage().startsWith ("New bank:");
    }));
    // An import with no cues still reaches the preview; the refusal comes after Import is pressed.
    EXPECT_EQ (dialogMessage(), "New bank: \"lost\"  (9 x 8 grid)\nCues to import: 0\nMissing media (skipped): 1\n");
    ASSERT_TRUE (test::pressConfirmDialogButton ("Import"));
    ASSERT_TRUE (test::runMessageLoopUntil ([] {
        auto* d = test::openConfirmDialog();
        return d != nullptr && d->getMessage() == "No media could be resolved, so no bank was created.";
    }));
}
} // namespace
} // namespace plinova

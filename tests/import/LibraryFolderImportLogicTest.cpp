// The worker-side logic of grouped library imports and deck drops, and the
// texts of the folder actions, without a window.

#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "import/DeckDropImport.h"
#include "import/LibraryFolderMaintenanceText.h"
#include "import/LibraryImportGroups.h"
#include "library/MediaAsset.h"
#include "platform/PathKey.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace plinova
{
namespace
{
// Keeps the order of the items, so the comparisons check the staging order as well as the content.
juce::StringArray fileNames (const std::vector<ImportStageWorkItem>& items)
{
    juce::StringArray out;
    for (const auto& item : items)
        out.add (item.file.getFileName());
    return out;
}

MediaAsset assetFor (const juce::File& file, const juce::String& id)
{
    MediaAsset asset;
    asset.id = id;
    // The key goes through the same canonicalisePathKey as the keys of the scan test, so a path is
    // compared in one agreed form and not as typed.
    asset.source_path_key = canonicalisePathKey (file.getFullPathName());
    return asset;
}

TEST (Fnv1aStringHashTest, KnownValues)
{
    // Fixed values pin the hash to 64-bit FNV-1a. No input leaves the algorithm's starting value
    // unchanged, and "a" covers one round of xor and multiply.
    EXPECT_EQ ((uint64_t) Fnv1aStringHash() (""), 14695981039346656037ull);
    EXPECT_EQ ((uint64_t) Fnv1aStringHash() ("a"), 0xaf63dc4c8601ec8cull);
}

class LibraryImportGroupsTest : public ::testing::Test
{
protected:
    // Runs one scan with the hooks tied to the fixture's fields, so a test can set cancelOnStage
    // beforehand and read progress, stages and logs afterwards. The scan takes a pointer to
    // cancel, which lives as long as the fixture and therefore outlasts the call.
    LibraryGroupScan scan (const std::vector<LibraryImportGroup>& groups, const SourceKeySet& existing = {},
                           int fileLimit = 50000)
    {
        LibraryGroupScanHooks hooks;
        hooks.cancel = &cancel;
        hooks.fileLimit = fileLimit;
        hooks.setStageProgress = [this] (double f) { progress.push_back (f); };
        hooks.setStage = [this] (const juce::String& text) {
            stages.add (text);
            // Raises the flag from within the scan's own callback, which gives a cancel in
            // mid-scan without a second thread or any timing.
            if (cancelOnStage)
                cancel.store (true);
        };
        // "/widget/folder" is the parent given to loose files; files from a dropped folder get
        // that folder instead.
        return scanLibraryImportGroups (groups, "/widget/folder", existing, makeFolderNameByPath (groups), hooks);
    }

    test::TempFolder temp;
    test::LogCapture logs;
    std::atomic<bool> cancel { false };
    bool cancelOnStage = false;
    std::vector<double> progress;
    juce::StringArray stages;
};

TEST_F (LibraryImportGroupsTest, FolderAndLooseFilesBecomeCandidatesWithTheirParents)
{
    const auto jingles = temp.file ("Jingles");
    test::touch (jingles.getChildFile ("b.mp3"));
    test::touch (jingles.getChildFile ("a.wav"));
    test::touch (jingles.getChildFile ("notes.txt"));
    test::touch (jingles.getChildFile ("sub/c.flac"));
    test::touch (temp.file ("loose.wav"));
    test::touch (temp.file ("loose.txt"));

    // The loose file is also inside the dropped folder: staged once.
    const auto repeated = jingles.getChildFile ("a.wav");
    const auto out = scan ({ { jingles, true, {}, "Jingles" }, { {}, true, { temp.file ("loose.wav"), temp.file ("loose.txt"), repeated }, {} } });

    // b.mp3 was created before a.wav, so the expected order comes from sorting within the folder,
    // followed by the next group.
    EXPECT_EQ (fileNames (out.items), juce::StringArray ({ "a.wav", "b.mp3", "c.flac", "loose.wav" }));
    EXPECT_EQ (out.items[0].parentFolderPath, jingles.getFullPathName()); // sub-folder files too
    EXPECT_EQ (out.items[2].parentFolderPath, jingles.getFullPathName());
    EXPECT_EQ (out.items[3].parentFolderPath, "/widget/folder");
    // A repeat within the drop is booked on the job that stages the file, here job 0 for a.wav.
    // The duplicates total below stays 0 because it counts files the library already has.
    EXPECT_EQ (out.duplicatesPerJob, (std::vector<int> { 1, 0, 0, 0 }));
    // Three from the folder and two loose ones; the repeated a.wav is counted although it is
    // staged once.
    EXPECT_EQ (out.candidates, 5);
    EXPECT_EQ (out.unsupported, 2);
    EXPECT_EQ (out.duplicates, 0);
    // Keys are collected for the named folder group and not for the loose files. All 3 audio files
    // are in it, including the one in the sub-folder.
    ASSERT_EQ (out.sourceKeysByFolder.size(), 1u);
    EXPECT_EQ (out.sourceKeysByFolder.begin()->second.size(), 3);
    // One line for two groups: the group of loose files has no folder to scan and logs nothing.
    // The 2 directories are Jingles and sub, and the 4 files seen include notes.txt.
    EXPECT_EQ (logs.linesStartingWith ("[library.scan] drop(groups)"),
               juce::StringArray ("[library.scan] drop(groups) folder=\"" + jingles.getFullPathName()
                                  + "\" dirs=2 filesSeen=4 candidates=3 skippedLinks=0"));
    ASSERT_FALSE (stages.isEmpty()); // at most one line per 100 ms
    EXPECT_EQ (stages[0], "Scanning \"Jingles\"... 3 files");
    ASSERT_FALSE (progress.empty());
    // The scan ends at a fifth of the progress range, not at 1.
    EXPECT_DOUBLE_EQ (progress.back(), 0.2);
}

TEST_F (LibraryImportGroupsTest, LibraryKeysCountAsDuplicatesAndLinkedFoldersAreSkipped)
{
    const auto root = temp.file ("Beds");
    test::touch (root.getChildFile ("x.wav"));
    test::touch (root.getChildFile ("y.wav"));
    test::touch (temp.file ("elsewhere/z.wav"));
    // The link target lies outside the dropped folder. The result is asserted because without the
    // link z.wav would be missing for the wrong reason and the test would prove nothing.
    ASSERT_EQ (symlink (temp.file ("elsewhere").getFullPathName().toRawUTF8(), root.getChildFile ("link").getFullPathName().toRawUTF8()), 0);

    SourceKeySet existing { canonicalisePathKey (root.getChildFile ("x.wav").getFullPathName()).toStdString() };
    const auto out = scan ({ { root, true, {}, {} } }, existing);
    // x.wav drops out by its library key and z.wav because the link is not followed.
    EXPECT_EQ (fileNames (out.items), juce::StringArray ({ "y.wav" }));
    EXPECT_EQ (out.duplicates, 1);
    EXPECT_TRUE (out.sourceKeysByFolder.empty()); // no library folder asked for
    EXPECT_TRUE (logs.linesStartingWith ("[library.scan] drop(groups)")[0].endsWith (" skippedLinks=1"));
}

TEST_F (LibraryImportGroupsTest, CancelDuringAScanStopsTheRemainingGroups)
{
    const auto first = temp.file ("First");
    // Several sub-folders leave the scan with work still to do when the first stage text raises
    // the cancel.
    for (int i = 0; i < 5; ++i)
        test::touch (first.getChildFile ("d" + juce::String (i) + "/f.wav"));
    const auto second = temp.file ("Second");
    test::touch (second.getChildFile ("g.wav"));
    cancelOnStage = true;
    const auto out = scan ({ { first, true, {}, "First" }, { second, true, {}, "Second" } });
    EXPECT_TRUE (out.cancelled);
    const auto lines = logs.linesStartingWith ("[library.scan] drop(groups)");
    // A single line shows that the second folder was not scanned once the first had been
    // cancelled.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith (" cancelled=1")) << lines[0];
    // The cancelled scan hands over no items, so nothing from half a folder can be staged.
    EXPECT_TRUE (out.items.empty());
}

TEST_F (LibraryImportGroupsTest, FileLimitEndsTheScanAndIsReported)
{
    const auto root = temp.file ("Big");
    for (int i = 0; i < 6; ++i)
        test::touch (root.getChildFile ("f" + juce::String (i) + ".wav"));
    // Six files against a limit of 4. Unlike a cancel, reaching the limit keeps what was found so
    // far.
    const auto out = scan ({ { root, true, {}, {} } }, {}, 4);
    EXPECT_TRUE (out.limitReached);
    EXPECT_EQ (out.items.size(), 4u);
    EXPECT_TRUE (logs.linesStartingWith ("[library.scan] drop(groups)")[0].endsWith (" limitReached=1"));
    // The five counts all differ, so two swapped arguments would show in the text.
    EXPECT_EQ (libraryGroupsLogLine ("Library drop", 1, 2, 3, 4, 5, true, true),
               "[library.import] Library drop async(groups) imported=1 duplicate=2 unsupported=3 inaccessible=4 failed=5 canceled=1 limitReached=1");
}

TEST_F (LibraryImportGroupsTest, FolderNamesFollowTheGroupsLaterWins)
{
    const auto a = temp.file ("A");
    a.createDirectory();
    const auto names = makeFolderNameByPath ({ { a, true, {}, "One" }, { temp.file ("missing"), true, {}, "Gone" },
                                               { {}, true, {}, "Loose" }, { a, true, {}, "Two" } });
    // Of four groups one entry remains: the missing folder and the group without a folder are left
    // out, and the second name for A replaces the first.
    ASSERT_EQ (names.size(), 1u);
    EXPECT_EQ (names.at (a.getFullPathName().toStdString()), "Two");
}

class DeckDropLogicTest : public ::testing::Test
{
protected:
    test::TempFolder temp;
};

TEST_F (DeckDropLogicTest, CollectGroupsLooseFilesAndFoldersInDropOrder)
{
    const auto folder = temp.file ("Set");
    test::touch (folder.getChildFile ("b.wav"));
    test::touch (folder.getChildFile ("a.wav"));
    test::touch (folder.getChildFile ("readme.txt"));
    test::touch (temp.file ("one.mp3"));
    test::touch (temp.file ("two.flac"));
    test::touch (temp.file ("three.ogg"));
    test::touch (temp.file ("doc.pdf"));

    // The order of the paths is the point here: two loose files, a folder, an unsupported file,
    // another loose file and a path that does not exist.
    const auto c = deckdrop::collectCandidates ({ temp.file ("one.mp3").getFullPathName(), temp.file ("two.flac").getFullPathName(),
                                                  folder.getFullPathName(), temp.file ("doc.pdf").getFullPathName(),
                                                  temp.file ("three.ogg").getFullPathName(), temp.file ("gone.wav").getFullPathName() },
                                                50000, 50000, {});
    // Neighbouring loose files share a group and a folder gets its own. three.ogg comes after the
    // folder, so it opens a third group instead of joining the first, which keeps the drop order.
    ASSERT_EQ (c.groups.size(), 3u);
    EXPECT_EQ (c.groups[0].folderRoot, "");
    EXPECT_EQ (c.groups[0].files.size(), 2);
    EXPECT_EQ (c.groups[1].folderRoot, folder.getFullPathName());
    EXPECT_EQ (c.groups[1].files[0].getFileName(), "a.wav");
    EXPECT_EQ (c.groups[2].files[0].getFileName(), "three.ogg");
    EXPECT_EQ (c.unsupported, 3); // readme.txt, doc.pdf, the missing file
    // Two loose files, two from the folder and one more loose file.
    EXPECT_EQ (c.fileCount(), 5);
    EXPECT_FALSE (c.canceled);

    // The callback asks for a cancel from the start, so not even the first folder yields a group.
    const auto canceled = deckdrop::collectCandidates ({ folder.getFullPathName() }, 50000, 50000, [] { return true; });
    EXPECT_TRUE (canceled.canceled);
    EXPECT_TRUE (canceled.groups.empty());

    // With a limit of 2 the folder alone is enough to end the collection, and one.mp3 gets no
    // group.
    const auto limited = deckdrop::collectCandidates ({ folder.getFullPathName(), temp.file ("one.mp3").getFullPathName() }, 2, 50000, {});
    EXPECT_TRUE (limited.limitReached);
    EXPECT_EQ (limited.groups.size(), 1u);
}

TEST_F (DeckDropLogicTest, PlanStagesEachNewFileOnceAndOrdersTheAssets)
{
    const auto known = temp.file ("known.wav");
    const auto fresh = temp.file ("fresh.wav");
    const auto failing = temp.file ("failing.wav");
    deckdrop::Candidates c;
    // None of these files exists on disk; planning works on the paths alone.
    c.groups.push_back ({ "", { fresh, known, fresh, failing, failing } });
    c.unsupported = 1;

    DeckDeliveryState state;
    // Fills the state with one entry per dropped file but returns work just for the new ones:
    // fresh becomes job 0 and failing job 1. The known file takes its asset id from the library.
    const auto items = planDeckDrop (state, c, makeKnownSourcePaths ({ assetFor (known, "media_known") }));
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].file, fresh);
    EXPECT_EQ (state.jobCount(), 2);
    EXPECT_EQ (state.filesFound, 5);
    // This is the known file. The two repeats are not tallied yet, because whether they are
    // duplicates or failures depends on how their jobs end.
    EXPECT_EQ (state.tally.duplicate, 1);
    EXPECT_EQ (state.tally.unsupported, 1);
    // The third entry points back to the job of the first, so it can take over that job's asset
    // later.
    EXPECT_EQ (state.entries[2].duplicateOfJob, 0);
    EXPECT_EQ (state.entries[1].existingAssetId, "media_known");

    // Job 0 committed, job 1 failed.
    state.jobAssetIds.set (0, "media_fresh");
    // Goes through the entries in drop order: job 0's asset, the known asset, job 0's asset again
    // for the repeat, and nothing for the two failing entries. It also settles the open repeats in
    // the tally, so the counts below differ from those after planning.
    const auto ordered = orderDeckDropAssets (state);
    EXPECT_EQ (ordered, juce::StringArray ({ "media_fresh", "media_known", "media_fresh" }));
    EXPECT_EQ (state.tally.duplicate, 2); // the repeat of the committed file
    EXPECT_EQ (state.tally.failed, 1);    // the repeat of the failed one
}

TEST_F (DeckDropLogicTest, StatusAndLogTexts)
{
    DeckDeliveryState none;
    none.tally.unsupported = 2;
    EXPECT_EQ (deckDropStatus ("Deck drop", none, false), "Deck drop: no supported audio files (2 unsupported).");
    none.tally.unsupported = 0;
    none.limitReached = true;
    // A count of zero removes its brackets altogether, and the scan limit is added as a suffix.
    EXPECT_EQ (deckDropStatus ("Deck drop", none, false), "Deck drop: no supported audio files. - scan limit reached");

    DeckDeliveryState some;
    some.filesFound = 3;
    some.tally.imported = 3;
    EXPECT_EQ (deckDropStatus ("Deck playlist drop", some, true), "Deck playlist drop: 3 imported - canceled");
    // The log line prints every count even when it is zero, while the status text above names just
    // the imported ones.
    EXPECT_EQ (deckDropLogLine ("Deck drop", some.tally, 2, true, true),
               "[deck.drop] Deck drop async imported=3 duplicate=0 unsupported=0 inaccessible=0 failed=0 not_reached=2 canceled=1 limitReached=1");
    EXPECT_EQ (deckPlaylistAddFailedText (1), "Couldn't add 1 track to the Deck Playlist - please try again.");
    EXPECT_EQ (deckPlaylistAddFailedText (4), "Couldn't add 4 tracks to the Deck Playlist - please try again.");
}

TEST (LibraryFolderMaintenanceTextTest, RefreshRemovalAndBadMediaTexts)
{
    // With nothing missing the text says so in brackets; the next case puts the missing count in
    // its place.
    EXPECT_EQ (folderRefreshStatus ("Drums", 1, 0), "Refreshed Drums: 1 new file (duplicates skipped, none missing)");
    EXPECT_EQ (folderRefreshStatus ("Drums", 0, 3), "Refreshed Drums: 0 new files, 3 missing on disk");

    juce::StringArray titles;
    for (int i = 1; i <= 10; ++i)
        titles.add ("T" + juce::String (i));
    // The list stops after eight titles and the closing line gives the rest, 10 - 8 = 2. The line
    // break in the checks keeps T1 from matching T10.
    const auto message = missingSourcesMessage (titles);
    EXPECT_TRUE (message.startsWith ("10 missing source files:\n\n  - T1\n"));
    EXPECT_TRUE (message.contains ("  - T8\n"));
    EXPECT_FALSE (message.contains ("T9"));
    EXPECT_TRUE (message.endsWith ("  ... and 2 more"));
    // When every title fits, the message ends after the list with no closing line.
    EXPECT_EQ (missingSourcesMessage ({ "Solo" }), "1 missing source file:\n\n  - Solo\n");

    EXPECT_EQ (missingSourcesCleanedStatus (1, true), "Cleaned up 1 missing-source asset (copies deleted)");
    EXPECT_EQ (missingSourcesCleanedStatus (10, false), "Cleaned up 10 missing-source assets (copies kept on disk)");
    // An empty path stands for assets without a folder; otherwise the last part of the path is the
    // name.
    EXPECT_EQ (libraryFolderDisplayName (""), "Standalone");
    EXPECT_EQ (libraryFolderDisplayName ("/music/Drums"), "Drums");
    EXPECT_TRUE (removeFolderQuestion ("Drums", 1, true).startsWith ("Remove the \"Drums\" folder (1 file) from the Media Library?"));
    // The last argument selects the closing words of the question, and the count selects "file" or
    // "files".
    EXPECT_TRUE (removeFolderQuestion ("Drums", 2, true).endsWith ("(per the Media Library setting)."));
    EXPECT_TRUE (removeFolderQuestion ("Drums", 2, false).endsWith ("by re-importing the folder."));
    EXPECT_EQ (removedFolderStatus (2, "Standalone", false), "Removed 2 assets from \"Standalone\" (copies kept)");

    test::TempFolder root;
    // JUCE counts months from 0, so this is 5 January, which the folder name shows as 01.
    const auto day = juce::Time (2026, 0, 5, 12, 0);
    EXPECT_EQ (badMediaFolderForDay (root.path(), day).getFileName(), "2026-01-05");
    // Nothing exists yet, so there is no folder to open; naming the day's folder above did not
    // create it. The steps below create one folder at a time: first the base folder is the answer,
    // then the more exact folder of the day takes over.
    EXPECT_EQ (badMediaFolderToOpen (root.path(), day), juce::File());
    badMediaFolder (root.path()).createDirectory();
    EXPECT_EQ (badMediaFolderToOpen (root.path(), day), badMediaFolder (root.path()));
    badMediaFolderForDay (root.path(), day).createDirectory();
    EXPECT_EQ (badMediaFolderToOpen (root.path(), day), badMediaFolderForDay (root.path(), day));
}
} // namespace
} // namespace plinova

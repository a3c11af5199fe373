/*
 * Tests the list of watched folders and the block that shows it. Adding a folder scans it at once
 * and stores a row in the library's database; reload reads the rows back and scans again, and
 * removal deletes the row. Changes reach listeners as pending messages, so a test has to dispatch
 * them before it counts or looks at their effect. The block takes its rows from the service and
 * hands selection and removal out through callbacks.
 */
#include <gtest/gtest.h>

#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/ChangeCounter.h"
#include "common/TestSupport.h"
#include "library/LibraryDragPayload.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "library/WatchedFoldersBlock.h"
#include "platform/ChildFileWithin.h"
#include "ui/UiTestSupport.h"

namespace plinova
{
namespace
{
using test::ChangeCounter;

// The service uses the library's database and is declared after it, so it is destroyed first. The
// counter is declared last and goes before the service, which is why TearDown must take it off the
// listener list.
class WatchedFoldersTest : public test::UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
        // Listening starts before the database is set, so a test that counts messages first calls
        // changeMessages() to drop those from its own preparation.
        service.addChangeListener (&changes);
        service.setDatabase (&library.getDatabase());
    }
    void TearDown() override
    {
        service.removeChangeListener (&changes);
        UiFixture::TearDown();
    }

    // Puts the folder under "music", apart from the library's "root". The files hold just "x",
    // since the scan goes by extension and does not need real audio.
    juce::File makeFolder (const juce::String& name, const juce::StringArray& files)
    {
        auto folder = temp.file ("music/" + name);
        folder.createDirectory();
        for (const auto& file : files)
            folder.getChildFile (file).replaceWithText ("x");
        return folder;
    }

    // Delivers what is pending, then returns the count and sets it back to 0, so each call covers
    // the time since the last one. A broadcaster merges changes that are still waiting, so several
    // can arrive as one.
    int changeMessages()
    {
        service.dispatchPendingMessages();
        const int n = changes.count;
        changes.count = 0;
        return n;
    }

    // Queries the database file and not the service, to show what was really stored.
    juce::String rows() { return test::sqlite3Output (library.getDatabaseFile(), "select display_name from watched_folders order by display_name").trim(); }

    test::TempFolder temp;
    MediaLibrary library;
    WatchedFolders service;
    ChangeCounter changes;
};

// The text file, the .bwf file and the wave file in the subfolder are left out; extensions such as
// .WAV and .M4B match without regard to case.
TEST_F (WatchedFoldersTest, ScanListsSupportedFilesDirectlyInsideSortedWithoutCase)
{
    auto folder = makeFolder ("beds", { "b.WAV", "A.mp3", "c.txt", "d.bwf", "e.M4B", "f.aiff" });
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/d.wav").replaceWithText ("x");

    ASSERT_EQ (service.addFolder (folder), 0);
    juce::StringArray names;
    for (const auto& file : service[0].files)
        names.add (file.getFileName());
    EXPECT_EQ (names, juce::StringArray ({ "A.mp3", "b.WAV", "e.M4B", "f.aiff" }));
    EXPECT_EQ (service.totalFileCount(), 4);
    EXPECT_EQ (service[0].displayName, "beds");
    EXPECT_TRUE (service[0].id.startsWith ("wf_"));
    // "wf_" and 12 more characters make 15.
    EXPECT_EQ (service[0].id.length(), 15);
    EXPECT_NE (test::sqlite3Output (library.getDatabaseFile(), "select last_scan_at from watched_folders").trim(), "");
}

// Every name Linux allows is the watched folder's own, listed there and
// imported from there: juce::File reads a leading "~" as a home folder, and an
// archive path may hold neither a back slash nor a drive.
TEST_F (WatchedFoldersTest, AFileWithAnyLegalNameIsListedAndImportedFromTheFolder)
{
    const auto folder = makeFolder ("beds", {});
    // The order matters: the loop below compares by index, so the names must stand as the service
    // sorts them.
    const juce::StringArray names { "A:Side.wav", "Jingles\\Intro.wav", "~Intro.wav" };
    for (const auto& name : names)
        ASSERT_TRUE (test::writeWav (childFileNamed (folder, name), test::makeSine (2, 24000, 48000.0, 440.0, 0.5f),
                                     48000.0, 16)) << name;

    ASSERT_EQ (service.addFolder (folder), 0);
    ASSERT_EQ (service[0].files.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
    {
        const auto listed = service[0].files[i];
        // The expected path is joined as text, because getChildFile would take "~Intro.wav" for an
        // absolute path.
        EXPECT_EQ (listed.getFullPathName(), folder.getFullPathName() + "/" + names[i]);
        EXPECT_TRUE (listed.existsAsFile()) << names[i];

        const auto id = library.importFile (listed, {});
        ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
        ASSERT_NE (library.findAsset (id), nullptr);
        EXPECT_EQ (library.findAsset (id)->original_filename, names[i]);
        EXPECT_EQ (library.findAsset (id)->original_source_path, listed.getFullPathName());
    }
}

// The result is the entry's index or -1. A trailing slash names the same folder, so index 0 comes
// back and no second row is written. Without a database even a real folder is refused.
TEST_F (WatchedFoldersTest, AddRefusesNonFoldersAndReturnsTheExistingEntry)
{
    const auto folder = makeFolder ("beds", {});
    EXPECT_EQ (service.addFolder (temp.file ("missing")), -1);
    ASSERT_EQ (service.addFolder (folder), 0);
    EXPECT_EQ (service.addFolder (juce::File (folder.getFullPathName() + "/")), 0);
    EXPECT_EQ (service.size(), 1);
    EXPECT_EQ (rows(), "beds");

    WatchedFolders withoutDatabase;
    EXPECT_EQ (withoutDatabase.addFolder (folder), -1);
}

TEST_F (WatchedFoldersTest, RemoveMovesLaterEntriesUpAndDeletesTheRow)
{
    for (const auto* name : { "a", "b", "c" })
        service.addFolder (makeFolder (name, {}));
    // Drops the messages from the three additions, so the next count belongs to the removal alone.
    changeMessages();
    service.removeFolder (1);
    EXPECT_EQ (changeMessages(), 1);
    ASSERT_EQ (service.size(), 2);
    // "c" has moved from index 2 to 1, so an index kept across a removal can point at another
    // folder.
    EXPECT_EQ (service[1].displayName, "c");
    EXPECT_EQ (rows(), "a\nc");
    // An index past the end is ignored and sends no message.
    service.removeFolder (7);
    EXPECT_EQ (changeMessages(), 0);
}

TEST_F (WatchedFoldersTest, ReloadRescansEveryEntry)
{
    const auto folder = makeFolder ("beds", { "a.wav" });
    service.addFolder (makeFolder ("jingles", {}));
    service.addFolder (folder);
    // Both rows may carry the same millisecond: make the creation order plain.
    ASSERT_TRUE (library.getDatabase().exec ("UPDATE watched_folders SET last_scan_at = '2001-01-01T00:00:00.000+00:00', "
                                             "created_at = CASE display_name WHEN 'jingles' THEN '2001-01-01T00:00:00.000+00:00' "
                                             "ELSE '2001-01-01T00:00:01.000+00:00' END"));
    // Added after the first scan, so the count of 2 below can come from nothing but a new scan.
    folder.getChildFile ("b.flac").replaceWithText ("x");
    // The stored scan times were set back to 2001, so a time later than this proves a fresh scan.
    // The second of slack keeps a scan in the same instant from failing the strict comparison.
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (1);
    changeMessages();

    service.reload();
    // Two folders are scanned again, yet listeners get one message.
    EXPECT_EQ (changeMessages(), 1);
    ASSERT_EQ (service.size(), 2);
    EXPECT_EQ (service[0].displayName, "jingles");
    EXPECT_EQ (service[1].files.size(), 2);
    for (const auto& entry : service.getFolders())
        EXPECT_GT (entry.lastScan, before);
    // The folder key keeps case: a folder of another case is another folder.
    EXPECT_EQ (service.addFolder (makeFolder ("BEDS", {})), 2);

    // Taking the database away also empties the list in memory.
    service.setDatabase (nullptr);
    EXPECT_EQ (service.size(), 0);
}

// A stored folder path longer than any path here (a media library from
// outside may hold one) names no folder: the reload lists it with no files.
TEST_F (WatchedFoldersTest, AStoredPathLongerThanAnyHereNamesNoFolder)
{
    service.addFolder (makeFolder ("beds", { "a.wav" }));
    auto update = library.getDatabase().prepare ("UPDATE watched_folders SET folder_path = ?1;");
    // The row is changed directly, since addFolder would not take such a path. Reduced, it would
    // be "/beds", so the length is what must rule it out.
    update.bindText (1, "/" + juce::String::repeatedString ("./", 1 << 19) + "beds");
    update.step();
    ASSERT_FALSE (update.failed());

    service.reload();
    // The entry stays in the list with an empty File, so it can still be seen and removed.
    ASSERT_EQ (service.size(), 1);
    EXPECT_EQ (service[0].folder, juce::File());
    EXPECT_EQ (service[0].files.size(), 0);
}

TEST_F (WatchedFoldersTest, BlockSelectsRemovesAndRefreshesRows)
{
    service.addFolder (makeFolder ("beds", { "a.wav", "b.wav" }));
    service.addFolder (makeFolder ("jingles", { "c.wav" }));
    library_widget_detail::WatchedFoldersBlock block;
    int layouts = 0;
    juce::StringArray selected, removed, refreshed;
    block.onLayoutChanged = [&layouts] { ++layouts; };
    block.onFolderSelected = [&selected] (const juce::String& p) { selected.add (p); };
    block.onRemoveFolder = [&removed] (const juce::String& p) { removed.add (p); };
    block.onRefreshFolder = [&refreshed] (const juce::String& p) { refreshed.add (p); };
    block.setWatchedFolders (&service);
    // 54 pixels and two rows of 22 give a height of 98.
    block.setBounds (0, 0, 260, 54 + 22 * 2);
    EXPECT_EQ (layouts, 1);
    EXPECT_EQ (block.getSelectedFolderPath(), library_widget_detail::kAllFilesKey);

    // Rows start at 46 and are 22 high: 51 is row 0 and 73 is row 1. Both 34, above the rows, and
    // 95, below them, give -1 although they lie inside the block.
    EXPECT_EQ (block.rowAt (24 + 10), -1);
    EXPECT_EQ (block.rowAt (46 + 5), 0);
    EXPECT_EQ (block.rowAt (68 + 5), 1);
    EXPECT_EQ (block.rowAt (90 + 5), -1);

    // Escape with nothing selected is left to others; Delete asks nothing.
    EXPECT_FALSE (block.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Delete counts as handled even with nothing selected, but must open no dialog.
    EXPECT_TRUE (block.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    // With no row selected, the down key goes to the first one and reports its path once through
    // the callback.
    EXPECT_TRUE (block.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (selected, juce::StringArray (service[0].folder.getFullPathName()));
    EXPECT_EQ (block.getSelectedFolderPath(), service[0].folder.getFullPathName());

    // A change of the service clears the selection and keeps the chosen folder.
    service.refreshFolder (1);
    // The block hears of the refresh when the message is delivered; without this line the old
    // selection would still be there.
    service.dispatchPendingMessages();
    EXPECT_TRUE (block.getSelection().isEmpty());
    EXPECT_EQ (block.getSelectedFolderPath(), service[0].folder.getFullPathName());

    // The widget removes by exact path.
    block.onRemoveFolder = [this] (const juce::String& path)
    {
        // Returns at the first match, because removal moves later entries and the loop's index
        // would no longer fit.
        for (int i = 0; i < service.size(); ++i)
            if (service[i].folder.getFullPathName() == path)
                return service.removeFolder (i);
    };
    block.onRemoveFolder (service[1].folder.getFullPathName());
    EXPECT_EQ (service.size(), 1);

    auto image = test::snapshot (block);
    juce::FileOutputStream out (juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("library-widget-renders/watched-folders-block-dark.png"));
    // JUCE opens an existing file for appending. Going back to the start and cutting off the rest
    // keeps an earlier image from staying in front of the new one.
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
    // Detaches while the counters and lists are alive: they are declared after the block, so they
    // are destroyed before it, and its callbacks refer to them.
    block.setWatchedFolders (nullptr);
}
} // namespace
} // namespace plinova

/*
 * Exercises the folder, membership and cue marker calls of a media library that is opened on a new
 * temporary root for each test. The fixture opens the library and attaches a change counter, which
 * it detaches again in TearDown. Tests call the library, read the reason for a refusal from
 * lastError, and read the result back as name@position strings, id lists or markers. Change
 * messages stay pending until changeMessages dispatches them, so a test drains the counter after
 * its preparation and before the step it measures.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/ChangeCounter.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

namespace plinova
{
namespace
{
// Counts the change messages a library sends, delivered synchronously.
using test::ChangeCounter;

class LibraryFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
        library.addChangeListener (&changes);
    }
    // The counter is declared after the library and so is destroyed first; without this call the
    // library would still hold a pointer to it.
    void TearDown() override { library.removeChangeListener (&changes); }

    // A failed ASSERT leaves only this helper, not the test that called it. The title equals the
    // id.
    void addAsset (const juce::String& id)
    {
        MediaAsset asset;
        asset.id = id;
        asset.title = id;
        ASSERT_TRUE (test::insertLibraryAsset (library, asset, {}));
    }

    // Delivers what is pending, then returns the count since the last call and resets it. A result
    // of 1 means that something changed, not how many rows did.
    int changeMessages()
    {
        library.dispatchPendingMessages();
        const int n = changes.count;
        changes.count = 0;
        return n;
    }

    // Keeps the order in which the library lists the folders, so one comparison covers both order
    // and stored position, as in "Drums@0".
    juce::StringArray folderNames()
    {
        juce::StringArray names;
        for (const auto& row : library.listLibraryFolders())
            names.add (row.folderName + "@" + juce::String (row.position));
        return names;
    }

    // Members are destroyed in reverse order, so the library goes before the folder that holds its
    // database.
    test::TempFolder temp;
    MediaLibrary library;
    ChangeCounter changes;
};

TEST_F (LibraryFoldersTest, NamesAreTrimmedAndUniqueWithoutRegardToCase)
{
    const auto drums = library.createLibraryFolder ("  drums ");
    ASSERT_TRUE (drums.startsWith ("libf_")) << library.lastError();
    // The prefix "libf_" has 5 characters, which leaves 12 for the rest of the id.
    EXPECT_EQ (drums.length(), 17);
    EXPECT_EQ (changeMessages(), 1);

    EXPECT_EQ (library.createLibraryFolder ("Drums"), "");
    // The message quotes the name as requested, not the stored "drums" it collides with.
    EXPECT_EQ (library.lastError(), "A library folder named 'Drums' already exists");
    EXPECT_EQ (library.createLibraryFolder ("   "), "");
    EXPECT_EQ (library.lastError(), "Library folder name is empty");
    EXPECT_EQ (changeMessages(), 0);

    // A change of letter case only is allowed for the folder itself.
    EXPECT_TRUE (library.renameLibraryFolder (drums, "Drums"));
    const auto bass = library.createLibraryFolder ("Bass");
    EXPECT_FALSE (library.renameLibraryFolder (bass, "DRUMS"));
    EXPECT_EQ (library.lastError(), "A library folder named 'DRUMS' already exists");
    EXPECT_FALSE (library.renameLibraryFolder ("libf_000000000000", "X"));
    EXPECT_EQ (library.lastError(), "No such library folder: libf_000000000000");
    // Bass has position 1, so the refused creations used up no position.
    EXPECT_EQ (folderNames(), juce::StringArray ({ "Drums@0", "Bass@1" }));
}

TEST_F (LibraryFoldersTest, PositionsCountUpAndEqualPositionsListByName)
{
    const auto a = library.createLibraryFolder ("a");
    EXPECT_EQ (library.listLibraryFolders().front().position, 0);
    ASSERT_TRUE (library.setLibraryFolderPosition (a, 5));
    // The new folder gets 6, one past the highest position in use; the number of folders would
    // have given 1.
    library.createLibraryFolder ("b");
    EXPECT_EQ (folderNames(), juce::StringArray ({ "a@5", "b@6" }));

    const auto c = library.createLibraryFolder ("C");
    library.setLibraryFolderPosition (c, 6);
    // With b and C both at 6 the name decides, without regard to case. A plain byte comparison
    // would put "C" before "b".
    EXPECT_EQ (folderNames(), juce::StringArray ({ "a@5", "b@6", "C@6" }));
    EXPECT_FALSE (library.setLibraryFolderPosition ("libf_unknown", 1));
}

TEST_F (LibraryFoldersTest, UniqueNamesCountUpFromOne)
{
    EXPECT_NE (library.createUniqueLibraryFolder ("  "), "");
    EXPECT_NE (library.createUniqueLibraryFolder ("imported folder"), "");
    EXPECT_NE (library.createUniqueLibraryFolder (""), "");
    // A blank name becomes "Imported Folder", while a given name keeps its spelling. The third
    // call finds the plain name taken and "(1)" taken too, ignoring case, so it ends at "(2)".
    EXPECT_EQ (folderNames(), juce::StringArray ({ "Imported Folder@0", "imported folder (1)@1", "Imported Folder (2)@2" }));
}

TEST_F (LibraryFoldersTest, UniqueNameGivesUpAfterAThousandTakenNames)
{
    // Writes 1000 rows in one statement: "Kit" for i = 0, then "Kit (1)" up to "Kit (999)".
    ASSERT_TRUE (library.getDatabase().exec (
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO library_folders (id, folder_name, position) "
        "SELECT 'libf_' || i, CASE WHEN i = 0 THEN 'Kit' ELSE 'Kit (' || i || ')' END, i FROM n"));
    // "Kit (1000)" would be free, yet the call returns an empty id, so the search ends before it.
    EXPECT_EQ (library.createUniqueLibraryFolder ("Kit"), "");
    EXPECT_EQ (library.lastError(), "Could not create a unique library folder named 'Kit'");
}

TEST_F (LibraryFoldersTest, MembershipsChangeOnlyWhatIsNewAndSayWhenSomethingChanged)
{
    addAsset ("media_a");
    addAsset ("media_b");
    const auto folder = library.createLibraryFolder ("Kit");
    // Drops the message caused by the preparation, so that the next count belongs to the add
    // alone.
    changeMessages();

    EXPECT_EQ (library.addAssetToLibraryFolder (folder, { "media_a" }), 1);
    EXPECT_EQ (changeMessages(), 1);
    EXPECT_EQ (library.addAssetToLibraryFolder (folder, { "media_a" }), 0);
    EXPECT_EQ (changeMessages(), 0);
    // Unknown assets and empty ids are skipped, the rest goes in.
    EXPECT_EQ (library.addAssetToLibraryFolder (folder, { "media_b", "", "media_missing" }), 1);
    EXPECT_EQ (library.addAssetToLibraryFolder ("libf_unknown", { "media_a" }), 0);
    EXPECT_EQ (library.addAssetToLibraryFolder ({}, { "media_a" }), 0);

    auto members = library.listLibraryFolderMembers (folder);
    // Sorted here so that the comparison doesn't depend on the order in which members are listed.
    members.sort (false);
    EXPECT_EQ (members, juce::StringArray ({ "media_a", "media_b" }));
    EXPECT_EQ (library.listFoldersOfAsset ("media_a"), juce::StringArray (folder));
    EXPECT_EQ (library.listLibraryFolders().front().memberCount, 2);

    changeMessages();
    // The repeated id counts once: three ids are passed, two memberships go, and the whole batch
    // sends one message.
    EXPECT_EQ (library.removeAssetFromLibraryFolder (folder, { "media_a", "media_b", "media_a" }), 2);
    EXPECT_EQ (changeMessages(), 1);
    EXPECT_EQ (library.removeAssetFromLibraryFolder (folder, { "media_a" }), 0);
    EXPECT_EQ (changeMessages(), 0);

    // Deleting a folder takes its memberships, never the assets.
    library.addAssetToLibraryFolder (folder, { "media_a" });
    EXPECT_TRUE (library.deleteLibraryFolder (folder));
    EXPECT_FALSE (library.deleteLibraryFolder (folder));
    EXPECT_TRUE (library.listFoldersOfAsset ("media_a").isEmpty());
    EXPECT_NE (library.findAsset ("media_a"), nullptr);
}

// After close the calls answer with an empty list, an empty id, 0 or false. TearDown still
// detaches the counter from the closed library.
TEST_F (LibraryFoldersTest, ClosedLibraryAnswersEmptyAtOnce)
{
    library.close();
    EXPECT_TRUE (library.listLibraryFolders().empty());
    EXPECT_EQ (library.createLibraryFolder ("x"), "");
    EXPECT_EQ (library.createUniqueLibraryFolder ("x"), "");
    EXPECT_FALSE (library.renameLibraryFolder ("libf_x", "y"));
    EXPECT_EQ (library.addAssetToLibraryFolder ("libf_x", { "a" }), 0);
    EXPECT_TRUE (library.loadCueMarkers ("a").empty());
    deck::DeckMarker marker;
    marker.assetId = "a";
    EXPECT_FALSE (library.saveCueMarker (marker));
}

TEST_F (LibraryFoldersTest, MarkersReplaceTheirSlotAndLoadInOrder)
{
    addAsset ("media_a");
    // Returns the marker as saved, because saveCueMarker writes the new id into its argument. The
    // label is made from the position, so markers differ in more than their slot.
    const auto save = [this] (int type, int hot, double position)
    {
        deck::DeckMarker marker;
        marker.assetId = "media_a";
        marker.type = type;
        marker.hotIndex = hot;
        marker.positionSeconds = position;
        marker.label = "m" + juce::String (position);
        marker.colour = 0xff112233u;
        EXPECT_TRUE (library.saveCueMarker (marker)) << library.lastError();
        EXPECT_GT (marker.id, 0);
        return marker;
    };
    save (1, 2, 4.0);
    save (1, 0, 3.0);
    const auto firstCue = save (2, -1, 1.0);
    save (1, -1, 5.0);
    // Type and hot index together name the slot: this marker takes the place of firstCue under a
    // new id, while the type 1 marker with hot index -1 stays.
    const auto replaced = save (2, -1, 1.5);
    EXPECT_NE (replaced.id, firstCue.id);

    const auto markers = library.loadCueMarkers ("media_a");
    ASSERT_EQ (markers.size(), 4u);
    // The type 2 marker comes first, then type 1 by hot index -1, 0, 2. Their positions are 5.0,
    // 3.0 and 4.0, so position doesn't decide the order.
    EXPECT_EQ (markers[0], replaced);
    EXPECT_EQ (markers[1].hotIndex, -1);
    EXPECT_EQ (markers[2].hotIndex, 0);
    EXPECT_EQ (markers[3].hotIndex, 2);
    EXPECT_EQ (markers[3].colour, 0xff112233u);

    EXPECT_TRUE (library.deleteCueMarker (replaced.id));
    EXPECT_FALSE (library.deleteCueMarker (0));
    EXPECT_EQ (library.loadCueMarkers ("media_a").size(), 3u);
}

// An insert that fails after the slot was cleared must not lose the marker
// that was there: both steps are one transaction.
TEST_F (LibraryFoldersTest, FailedMarkerInsertKeepsTheOldMarker)
{
    addAsset ("media_a");
    deck::DeckMarker cue;
    cue.assetId = "media_a";
    cue.type = 2;
    cue.positionSeconds = 7.0;
    ASSERT_TRUE (library.saveCueMarker (cue));

    ASSERT_TRUE (library.getDatabase().setTriggersEnabled (true));
    // The trigger refuses the insert but not the removal of the old marker. RAISE(ABORT) undoes
    // just the failing statement and leaves the transaction open, so the save has to roll back
    // itself.
    ASSERT_TRUE (library.getDatabase().exec ("CREATE TRIGGER refuse_marker BEFORE INSERT ON media_cue_markers "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    auto moved = cue;
    // Starts without an id, so the check below can tell that a failed save assigned none.
    moved.id = 0;
    moved.positionSeconds = 9.0;
    EXPECT_FALSE (library.saveCueMarker (moved));
    EXPECT_TRUE (library.lastError().contains ("refused")) << library.lastError();
    EXPECT_EQ (moved.id, 0);

    const auto markers = library.loadCueMarkers ("media_a");
    ASSERT_EQ (markers.size(), 1u);
    EXPECT_EQ (markers[0], cue);
    // The connection is usable again afterwards (no transaction left open).
    EXPECT_NE (library.createLibraryFolder ("after"), "");
}
} // namespace
} // namespace plinova

// The deck queue and cue markers as stored in media.db, read back with the
// sqlite3 tool.

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "deck/DeckQueueAdapter.h"
#include "deck/MediaLibraryDeckMarkerStore.h"
#include "library/MediaLibrary.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Opens a library in a temporary folder and adds assets with a title and length but no files,
// which is enough for tests that look only at the stored rows.
class DeckStoresTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    juce::File database() const { return temp.file ("root").getChildFile ("media.db"); }

    void addAsset (const juce::String& id)
    {
        MediaAsset asset;
        asset.id = id;
        asset.title = "Title " + id.getLastCharacters (1);
        asset.duration_ms = 61000;
        ASSERT_TRUE (test::insertLibraryAsset (library, asset, {}));
    }

    // The folder is declared first and so destroyed last, after the library has let go of the
    // database inside it.
    test::TempFolder temp;
    MediaLibrary library;
};
} // namespace

TEST_F (DeckStoresTest, AMovedQueueIsWhatTheTableHoldsAfterReopening)
{
    for (const auto* id : { "media_00000000000a", "media_00000000000b", "media_00000000000c", "media_00000000000d" })
        addAsset (id);
    {
        DeckQueueAdapter queue (library);
        ASSERT_TRUE (queue.load());
        ASSERT_TRUE (queue.addMany ({ "media_00000000000a", "media_00000000000b", "media_00000000000c", "media_00000000000d" }));
        // Takes a out of abcd and puts it back at index 2, giving bcad.
        ASSERT_TRUE (queue.move (0, 2));
        // The first order is too short for four rows; the second has the right length but names
        // row 0 twice. Both are refused, and the table read below must still show the order left
        // by the move.
        EXPECT_FALSE (queue.reorder ({ 0, 0, 1 }));
        EXPECT_FALSE (queue.reorder ({ 0, 0, 1, 2 }));
    }
    // The first adapter is already gone here, and closing and reopening the library means that the
    // new adapter can only get its rows from the database.
    ASSERT_TRUE (library.close());
    ASSERT_TRUE (library.openAt (temp.file ("root")));
    DeckQueueAdapter reopened (library);
    ASSERT_TRUE (reopened.load());
    // An ASSERT, because the checks below index into the rows.
    ASSERT_EQ (reopened.items().size(), 4u);
    EXPECT_EQ (reopened.items()[0].title, "Title b");
    EXPECT_DOUBLE_EQ (reopened.items()[0].durationSeconds, 61.0);

    // Joins position and id into one line per row. Positions must run from 0 without gaps in the
    // moved order, with a now third at position 2.
    EXPECT_EQ (test::sqlite3Output (database(), "SELECT position || ':' || media_asset_id FROM deck_queue ORDER BY position;").trim(),
               "0:media_00000000000b\n1:media_00000000000c\n2:media_00000000000a\n3:media_00000000000d");
    // Title and length are also kept in the queue row itself, the length in milliseconds: 61000
    // here against 61.0 s from the adapter. The sqlite3 tool puts a bar between columns by
    // default.
    EXPECT_EQ (test::sqlite3Output (database(), "SELECT title_cache, duration_ms_cache FROM deck_queue WHERE position = 0;").trim(),
               "Title b|61000");
}

TEST_F (DeckStoresTest, MarkersReplaceTheirPlaceAndComeBackCueFirst)
{
    addAsset ("media_00000000000a");
    MediaLibraryDeckMarkerStore store (library);
    const juce::String asset ("media_00000000000a");
    // Builds a marker of type 1, a hot cue with an index, or type 2, the CUE point, which has no
    // index and passes -1.
    const auto marker = [] (int type, int hot, double at, const char* label, uint32_t colour)
    {
        deck::DeckMarker m;
        m.id = 99; // ignored: the stored row gets its own id
        m.type = type;
        m.hotIndex = hot;
        m.positionSeconds = at;
        m.label = label;
        m.colour = colour;
        return m;
    };
    // Hot cue 2 is stored before hot cue 1 and the CUE point after both, so the order read back
    // can't be just the order of insertion.
    ASSERT_TRUE (store.upsert (asset, marker (1, 2, 30.0, "3", 0xFFF0A830u)));
    ASSERT_TRUE (store.upsert (asset, marker (1, 1, 20.0, "2", 0xFF2ECC71u)));
    ASSERT_TRUE (store.upsert (asset, marker (2, -1, 5.0, "CUE", 0xFFFF4136u)));
    // An asset has one CUE point, so this replaces the one at 5.0 s. Four writes leave three
    // markers, and the table holds a single row of type 2.
    ASSERT_TRUE (store.upsert (asset, marker (2, -1, 7.5, "CUE", 0xFFFF4136u)));
    // A marker without an asset id is refused instead of being stored under an empty id.
    EXPECT_FALSE (store.upsert ({}, marker (2, -1, 1.0, "CUE", 0xFFFF4136u)));

    auto markers = store.markers (asset);
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[0].type, 2);
    EXPECT_EQ (markers[0].positionSeconds, 7.5);
    EXPECT_EQ (markers[0].colour, 0xFFFF4136u);
    EXPECT_EQ (markers[1].hotIndex, 1);
    EXPECT_EQ (markers[2].hotIndex, 2);
    EXPECT_NE (markers[0].id, 99);
    EXPECT_EQ (test::sqlite3Output (database(), "SELECT count(*) FROM media_cue_markers WHERE marker_type = 2;").trim(), "1");

    // Removal goes by the id the store handed out, so it must come from a marker that was read
    // back, not from the one passed to upsert.
    ASSERT_TRUE (store.remove (markers[1].id));
    EXPECT_EQ (store.markers (asset).size(), 2u);
    EXPECT_TRUE (store.markers ({}).empty());

    ASSERT_TRUE (library.close());
    // With the library closed a write reports false and a read gives an empty list, so a caller
    // can't tell from the list alone that the library is closed.
    EXPECT_FALSE (store.upsert (asset, marker (1, 0, 1.0, "1", 0xFF08A8E6u)));
    EXPECT_TRUE (store.markers (asset).empty());
}
} // namespace plinova

/*
 * Checks that the deck queue's rows in memory and in the media library stay the same. Each test
 * works on a library opened in a temporary folder, to which it adds assets with a real audio file.
 * One adapter adds, moves, reorders and removes rows, and a second adapter on the same library
 * loads what was written. Removing an asset and then closing the library show what the queue keeps
 * when its backing is gone, so those steps come last.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "deck/DeckQueueAdapter.h"
#include "library/MediaLibrary.h"

namespace plinova
{
namespace
{
class DeckQueueAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    // An asset with its copy in its folder under the media root.
    void addImported (const juce::String& id)
    {
        MediaAsset asset;
        asset.id = id;
        asset.title = "Title " + id;
        asset.duration_ms = 1000;
        // The month in juce::Time counts from zero, so this is January. The asset's folder is
        // derived from this date, so it must be set before the folder is asked for.
        asset.date_imported = juce::Time (2025, 0, 15, 12, 0);
        const auto folder = library.assetFolderFor (id, asset.date_imported);
        folder.createDirectory();
        folder.getChildFile ("original.wav").replaceWithText ("audio");
        ASSERT_TRUE (test::insertLibraryAsset (library, asset,
                                               { test::libraryVariant ("original_copy", folder.getChildFile ("original.wav").getFullPathName()) }));
    }

    // Declared before the library so that it is destroyed after it; the database is then closed
    // before its folder goes.
    test::TempFolder temp;
    MediaLibrary library;
};
} // namespace

TEST_F (DeckQueueAdapterTest, WritesThroughAndUndoesFailedWrites)
{
    for (const auto& id : { "media_00000000000a", "media_00000000000b", "media_00000000000c", "media_00000000000d" })
        addImported (id);
    DeckQueueAdapter queue (library);
    ASSERT_TRUE (queue.load());
    EXPECT_TRUE (queue.items().empty());

    // The empty id is skipped without failing the call: five ids go in and four rows come out.
    ASSERT_TRUE (queue.addMany ({ "media_00000000000a", "", "media_00000000000b", "media_00000000000c", "media_00000000000d" }));
    // Reduces the queue to the last character of each id, so an order can be compared as a short
    // text.
    const auto ids = [&]
    {
        juce::StringArray out;
        for (const auto& item : queue.items())
            out.add (item.assetId.getLastCharacters (1));
        return out.joinIntoString ("");
    };
    EXPECT_EQ (ids(), "abcd");
    // The target index counts after the row has been taken out: a leaves abcd, giving bcd, and
    // goes in at 2, giving bcad.
    ASSERT_TRUE (queue.move (0, 2));
    EXPECT_EQ (ids(), "bcad");
    // Entry i names the old row that moves to place i: 3, 0, 1, 2 applied to bcad gives dbca.
    ASSERT_TRUE (queue.reorder ({ 3, 0, 1, 2 }));
    EXPECT_EQ (ids(), "dbca");
    // An order must name each row exactly once; a repeated or a short one is refused, and the
    // removal below shows that the order was left alone.
    EXPECT_FALSE (queue.reorder ({ 0, 0, 1, 2 }));
    EXPECT_FALSE (queue.reorder ({ 0, 1 }));
    EXPECT_FALSE (queue.move (0, 4));
    ASSERT_TRUE (queue.removeAt (1));
    EXPECT_EQ (ids(), "dca");

    DeckQueueAdapter reloaded (library);
    ASSERT_TRUE (reloaded.load());
    EXPECT_EQ (reloaded.rows().size(), 3u);
    EXPECT_EQ (reloaded.rows()[2].position, 2);

    // An asset removed from the library stays as an inert row.
    ASSERT_TRUE (library.removeAsset ("media_00000000000c", true));
    // The same adapter is asked again without a new load, so availability follows the library,
    // while title and length still come from the queue's own row.
    const auto items = queue.items();
    EXPECT_TRUE (items[0].available);
    EXPECT_FALSE (items[1].available);
    EXPECT_EQ (items[1].title, "Title media_00000000000c");
    EXPECT_DOUBLE_EQ (items[1].durationSeconds, 1.0);
    EXPECT_EQ (items[1].subtitle, "");

    // A failed write leaves memory as last saved.
    ASSERT_TRUE (library.close());
    EXPECT_FALSE (queue.add ("media_00000000000a"));
    EXPECT_EQ (ids(), "dca");
}
} // namespace plinova

// The deck panel's queue: the operations behind the playlist keep the loaded
// row right, queue playback and automix against a fake controller, and the
// drop rules of the playlist and the panel.

#include "DeckHearing.h"
#include "DeckPanelFakes.h"
#include "common/TestSupport.h"
#include "deck/DeckPlaylistPanel.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using namespace decktest;

// Joins the panel to a fake queue and a fake controller. Tests change the controller's state by
// hand and call onTimerBeat in place of the real timer, so each step of queue playback happens
// exactly when the test wants it.
class SidebarDeckQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.setSize (260, 900);
        panel.setController (&controller);
        panel.setQueueStore (&queue);
    }

    // Fills the queue with r0, r1 and so on. The ids carry their original index, so a test can
    // tell which row moved where.
    void rows (int count)
    {
        queue.list.clear();
        for (int i = 0; i < count; ++i)
            queue.list.push_back (FakeQueueStore::item ("r" + juce::String (i)));
        panel.reloadPlaylist();
    }

    // Loads a row and shows it playing at a position.
    void playRow (int row, double duration = 180.0, double position = 10.0)
    {
        panel.loadRow (row);
        ASSERT_EQ (panel.currentRow(), row);
        // The fake doesn't play by itself: the loaded track is put at the given position by hand,
        // and the beat lets the panel see it as playing before the test goes on.
        controller.showTrack ("Track " + queue.list[(size_t) row].assetId, duration, position, true);
        panel.onTimerBeat();
    }

    // A deck of its own on this fixture's controller and queue, its status
    // lines collected in `shown`.
    void wire (SidebarDeckComponent& deck, juce::StringArray& shown)
    {
        // Starts from a fresh fake, so the recorded calls, the loaded file and any refusal
        // switched on earlier don't carry over into the next case.
        controller = {};
        deck.setSize (260, 900);
        deck.setController (&controller);
        deck.setQueueStore (&queue);
        deck.onStatusMessage = [&shown] (const juce::String& text) { shown.add (text); };
    }

    // The id of the row the panel takes for the loaded one, or a dash when there is none.
    // Comparing it with an expected id shows whether the index still points at the same track
    // after the queue changed.
    juce::String loadedId() const { return panel.currentRow() >= 0 ? queue.list[(size_t) panel.currentRow()].assetId : "-"; }

    FakeDeckController controller;
    FakeQueueStore queue;
    SidebarDeckComponent panel;
};
} // namespace

TEST_F (SidebarDeckQueueTest, RemovingRowsKeepsTheLoadedRow)
{
    rows (6);
    playRow (4);
    // Both rows lie above the loaded row 4, so its index drops by two.
    panel.removeRows ({ 1, 3 });
    EXPECT_EQ (panel.currentRow(), 2);
    EXPECT_EQ (loadedId(), "r4");
    // Removing the loaded row itself leaves the panel with no current row, but the audio isn't
    // stopped.
    panel.removeRows ({ 2 });
    EXPECT_EQ (panel.currentRow(), -1);
    EXPECT_TRUE (controller.state.playing); // the track plays on
}

TEST_F (SidebarDeckQueueTest, ARefusedRemovalDoesNotMoveTheLoadedRow)
{
    rows (6);
    playRow (4);
    queue.refuseRemoveRows = { 1 };
    panel.removeRows ({ 1, 3 }); // row 3 goes, row 1 stays
    EXPECT_EQ (queue.list.size(), 5u);
    // Only the removal of row 3 went through, so the index drops by one, from 4 to 3. Counting the
    // rows asked for instead of those really removed would give 2.
    EXPECT_EQ (panel.currentRow(), 3);
    EXPECT_EQ (loadedId(), "r4");
    queue.refuseRemove = true;
    // This time the loaded row itself is among the rows to remove, and the store refuses both. The
    // panel must keep it as current, and the playlist's mark must agree with the panel.
    panel.removeRows ({ 0, 3 });
    EXPECT_EQ (loadedId(), "r4");
    EXPECT_EQ (panel.playlist().playingRow(), panel.currentRow());
}

TEST_F (SidebarDeckQueueTest, PlayNextPutsTheRowAfterTheLoadedOne)
{
    struct Case { int playing; int row; int newPlaying; int movedTo; };
    // Row 7 comes up to 3 and the loaded row 2 stays. Row 1 lies above the loaded row 4, so taking
    // it out shifts that to 3, and the moved row lands at 4. Row 5 is already next and nothing
    // changes.
    for (const auto& c : { Case { 2, 7, 2, 3 }, Case { 4, 1, 3, 4 }, Case { 4, 5, 4, 5 } })
    {
        rows (10);
        playRow (c.playing);
        const auto moved = queue.list[(size_t) c.row].assetId;
        panel.playNext (c.row);
        EXPECT_EQ (panel.currentRow(), c.newPlaying) << c.row;
        EXPECT_EQ (loadedId(), "r" + juce::String (c.playing));
        EXPECT_EQ (queue.list[(size_t) c.movedTo].assetId, moved) << c.row;
    }
    queue.refuseMove = true;
    // r4 is still loaded from the last case. Since the store refuses the move, the current row
    // must not be shifted as if row 0 had left its place.
    panel.playNext (0);
    EXPECT_EQ (loadedId(), "r4");
}

TEST_F (SidebarDeckQueueTest, SortAndShuffleKeepTheLoadedTrack)
{
    queue.list = { FakeQueueStore::item ("c", 30.0), FakeQueueStore::item ("A", 20.0), FakeQueueStore::item ("b", 20.0),
                   FakeQueueStore::item ("d", 10.0) };
    queue.list[0].title = "charlie";
    queue.list[1].title = "Alpha";
    queue.list[2].title = "bravo";
    queue.list[3].title = "Delta";
    panel.reloadPlaylist();
    playRow (2);
    panel.sortPlaylist ("Title", true);
    // Titles are compared without regard to case: Alpha, bravo, charlie, Delta. A comparison by
    // character code would put Delta before bravo.
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "A", "b", "c", "d" }));
    EXPECT_EQ (loadedId(), "b");
    panel.sortPlaylist ("Title", false);
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "d", "c", "b", "A" }));
    EXPECT_EQ (loadedId(), "b");
    panel.sortPlaylist ("Duration", true);
    // The sort is stable from the order on screen. That order was d, c, b, A, so b stays ahead of
    // A, both 20 s long.
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "d", "b", "A", "c" })); // equal lengths keep their order
    EXPECT_EQ (loadedId(), "b");

    const int at = panel.currentRow();
    for (int i = 0; i < 10; ++i)
    {
        // The loaded row keeps its index and only the others are mixed around it. Ten rounds make
        // it unlikely that a wrong shuffle passes by luck.
        panel.shufflePlaylist();
        EXPECT_EQ (panel.currentRow(), at);
        EXPECT_EQ (loadedId(), "b");
    }
    queue.refuseReorder = true;
    const auto before = queue.ids();
    // When the store refuses the new order, neither the queue nor the current row may change.
    panel.sortPlaylist ("Title", true);
    EXPECT_EQ (queue.ids(), before);
    EXPECT_EQ (loadedId(), "b");
}

TEST_F (SidebarDeckQueueTest, ShuffleWithOneOtherRowChangesNothing)
{
    rows (2);
    playRow (1);
    // The loaded row is fixed, which leaves a single row to shuffle, so no other order is
    // possible.
    panel.shufflePlaylist();
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "r0", "r1" }));
}

TEST_F (SidebarDeckQueueTest, DuplicatesLandBelowTheirRows)
{
    rows (5);
    playRow (3);
    // Each copy goes directly under its own row rather than both under the block. Two rows are
    // added above the loaded one, so its index goes from 3 to 5.
    panel.duplicateRows ({ 1, 2 });
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "r0", "r1", "r1", "r2", "r2", "r3", "r4" }));
    EXPECT_EQ (panel.currentRow(), 5);
    EXPECT_EQ (loadedId(), "r3");
    // Three kinds of move in turn: the loaded row itself goes from 5 to 0; a move between 2 and 4
    // lies wholly below it and leaves it at 0; a row brought from 6 to 0 goes in above it and
    // pushes it to 1.
    panel.moveRow (5, 0);
    EXPECT_EQ (panel.currentRow(), 0);
    panel.moveRow (2, 4);
    EXPECT_EQ (panel.currentRow(), 0);
    panel.moveRow (6, 0);
    EXPECT_EQ (loadedId(), "r3");
    EXPECT_EQ (panel.currentRow(), 1);
}

TEST_F (SidebarDeckQueueTest, LoopButtonAndRepeatOneShareOneMode)
{
    rows (2);
    auto& list = panel.playlist();
    // One value holds the mode: 0 is off, 1 repeats one track, 2 loops the whole queue. The two
    // settings can therefore not be on together.
    panel.toggleRepeatOne();
    EXPECT_EQ (panel.loopMode(), 1);
    list.onLoopClicked(); // LOOP while repeat-one is on selects loop-all
    EXPECT_EQ (panel.loopMode(), 2);
    list.onLoopClicked();
    EXPECT_EQ (panel.loopMode(), 0);
    // Menu entry 103 sets the crossfade to 4 seconds.
    list.handleAutomixMenu (103);
    EXPECT_EQ (panel.automixSeconds(), 4.0);
}

TEST_F (SidebarDeckQueueTest, AutomixPreloadsAndCrossfadesAtTheRightTimes)
{
    EmptyWaveformStore store;
    TablePeakProvider provider (store);
    panel.setWaveformProvider (&provider);
    struct Case { deck::DeckAutomixMode mode; double tailSilence; double preloadAt; double fadeAt; };
    // The fade of 8 s starts 8 s before the end, and the preload 12 s before the fade. A full 180
    // s track gives 172 and 160. When silence is skipped, the 5 s tail moves the end to 175, which
    // gives 167 and 155.
    for (const auto& c : { Case { deck::FullTrack, 5.0, 160.0, 172.0 }, Case { deck::SkipSilence, 5.0, 155.0, 167.0 } })
    {
        rows (3);
        provider.overview["r0"] = TablePeakProvider::toneWithSilence (180, 180.0, 0.0, c.tailSilence);
        provider.overview["r1"] = TablePeakProvider::toneWithSilence (180, 180.0, 2.0, 0.0);
        // Automix may still be on from the previous case. It is turned off here so that the setup,
        // and the beat inside playRow, can't start a preload.
        if (panel.automixEnabled())
            panel.toggleAutomix();
        panel.setAutomixMode (c.mode);
        panel.setAutomixSeconds (8.0);
        playRow (0, 180.0, c.preloadAt - 0.1);
        // Toggled only now, with the position 0.1 s before the preload point, and the calls are
        // cleared so that only those made by the beats below are counted.
        panel.toggleAutomix();
        controller.calls.clear();
        panel.onTimerBeat();
        EXPECT_FALSE (controller.calls.contains ("loadNext r1.wav")) << c.mode;
        controller.state.positionSeconds = c.preloadAt;
        panel.onTimerBeat();
        EXPECT_TRUE (controller.calls.contains ("loadNext r1.wav")) << c.mode;
        EXPECT_EQ (panel.automixNextRow(), 1);
        // The fake reports the preloaded track as ready. This has to come before the fade point,
        // since the transition needs a next track that can start.
        controller.nextReady = true;
        controller.state.positionSeconds = c.fadeAt - 0.1;
        panel.onTimerBeat();
        EXPECT_FALSE (controller.calls.contains ("transition"));
        controller.state.positionSeconds = c.fadeAt;
        panel.onTimerBeat();
        ASSERT_TRUE (controller.calls.contains ("transition")) << c.mode;
        EXPECT_NEAR (controller.transitionFade, 8.0, 1.0e-9);
        EXPECT_TRUE (controller.transitionFadeIn);
        // The start is a fraction of the next track. r1 has 2 s of silence at its beginning, so
        // skipping it starts at 2 / 180 = 0.011; a full track starts at 0.
        EXPECT_NEAR (controller.transitionStart, c.mode == deck::SkipSilence ? 2.0 / 180.0 : 0.0, 1.0e-9);
        // The panel moves on to the next row as soon as the transition starts, not when the fade
        // is over.
        EXPECT_EQ (panel.currentRow(), 1);
        EXPECT_EQ (panel.loadedAssetId(), "r1");
    }
    // The provider is local while the panel is the fixture's, so the panel must let go of it
    // before this test ends.
    panel.setWaveformProvider (nullptr);
}

TEST_F (SidebarDeckQueueTest, RepeatOneNeverPreloadsAndRestartsAtTheEnd)
{
    rows (3);
    panel.toggleRepeatOne();
    panel.toggleAutomix();
    // One second before the end is far past any preload point, so a preload here could only be
    // held back by repeat-one.
    playRow (0, 180.0, 179.0);
    EXPECT_FALSE (controller.calls.joinIntoString (",").contains ("loadNext"));
    // The end of a track is seen as a player that has stopped by itself close to the track's
    // length. Instead of moving on, the panel seeks to 0 and starts the same row again.
    controller.state.playing = false;
    controller.state.positionSeconds = 179.9;
    controller.seeks.clear();
    panel.onTimerBeat();
    ASSERT_EQ (controller.seeks.size(), 1u);
    EXPECT_EQ (controller.seeks[0], 0.0);
    EXPECT_TRUE (controller.state.playing);
    EXPECT_EQ (panel.currentRow(), 0);
}

TEST_F (SidebarDeckQueueTest, TheEndOfTheLastRowStopsOrWrapsWithLoopAll)
{
    rows (3);
    panel.togglePlaylistMode();
    int finished = 0;
    panel.onTrackFinished = [&finished] { ++finished; };
    playRow (2, 60.0, 59.0);
    // The panel saw the track playing on the beat inside playRow; now it has stopped 0.1 s before
    // the end. That change is what counts as finished, and the callback must come exactly once.
    controller.state.playing = false;
    controller.state.positionSeconds = 59.9;
    panel.onTimerBeat();
    EXPECT_EQ (finished, 1);
    EXPECT_EQ (panel.currentRow(), 2); // loop off: stays at the end

    panel.toggleLoopAll();
    playRow (2, 60.0, 59.0);
    controller.state.playing = false;
    controller.state.positionSeconds = 59.9;
    panel.onTimerBeat();
    // After the last row the queue wraps to row 0. The row is only loaded at this point; the flag
    // asks for playback once the controller reports it ready.
    EXPECT_EQ (panel.currentRow(), 0);
    EXPECT_TRUE (panel.autoPlayWhenReady());
    controller.state.state = deck::DeckSnapshot::Ready; // the row is ready: it starts
    panel.onTimerBeat();
    EXPECT_TRUE (controller.state.playing);

    // A pause from PLAY just before the end is not the end of the track.
    playRow (1, 60.0, 59.0);
    controller.state.positionSeconds = 59.9;
    // Position and stopped state look the same as at a natural end. Only the press of PLAY tells
    // them apart, so the panel has to remember it; otherwise row 2 would be loaded.
    panel.pressPlay();
    panel.onTimerBeat();
    EXPECT_EQ (panel.currentRow(), 1);
}

TEST_F (SidebarDeckQueueTest, AnotherRowWhilePlayingSwitchesWithAQuarterSecondFade)
{
    rows (3);
    playRow (0);
    // The playing track goes on while the new row is preloaded. The new row is pending meanwhile,
    // and the current row changes only when the transition starts.
    panel.activateRow (2);
    EXPECT_EQ (panel.pendingRow(), 2);
    EXPECT_EQ (panel.currentRow(), 0);
    panel.onTimerBeat(); // still preloading
    EXPECT_EQ (panel.pendingRow(), 2);
    // Once the preload is ready, the next beat makes the switch and clears the pending row. The
    // new track comes in at full level; only the old one is faded.
    controller.nextReady = true;
    panel.onTimerBeat();
    EXPECT_EQ (panel.pendingRow(), -1);
    EXPECT_EQ (panel.currentRow(), 2);
    EXPECT_DOUBLE_EQ (controller.transitionFade, 0.25);
    EXPECT_FALSE (controller.transitionFadeIn);

    // Paused: the row loads and starts once ready.
    controller.state.playing = false;
    // The panel must see the pause first, since activateRow chooses between a preload and a direct
    // load by whether the deck is playing.
    panel.refreshFromController();
    panel.activateRow (1);
    EXPECT_EQ (panel.currentRow(), 1);
    EXPECT_TRUE (panel.autoPlayWhenReady());

    // A refused preload falls back to an ordinary load.
    playRow (0);
    controller.refuseLoadNext = true;
    panel.activateRow (2);
    // A pending row left behind here would wait for a preload that can't come.
    EXPECT_EQ (panel.pendingRow(), -1);
    EXPECT_EQ (panel.currentRow(), 2);
}

TEST_F (SidebarDeckQueueTest, AutomixOnStartsAPausedTrackOrTheNextRow)
{
    rows (3);
    playRow (1, 180.0, 90.0);
    controller.state.playing = false;
    panel.refreshFromController();
    // In the middle of a paused track, turning automix on resumes that track. The second toggle
    // only turns it off again, so that the next one is a switch to on.
    panel.toggleAutomix();
    EXPECT_TRUE (controller.state.playing);
    panel.toggleAutomix();

    controller.state.playing = false;
    controller.state.positionSeconds = 179.9; // at its end: the next row
    panel.refreshFromController();
    panel.toggleAutomix();
    // Resuming 0.1 s before the end would stop again at once, so the next row is loaded instead
    // and starts when it is ready.
    EXPECT_EQ (panel.currentRow(), 2);
    EXPECT_TRUE (panel.autoPlayWhenReady());
}

TEST_F (SidebarDeckQueueTest, RemovedAssetsLeaveTheQueue)
{
    queue.setRows ({ "x", "y", "x", "z" });
    panel.reloadPlaylist();
    playRow (3);
    // An asset can stand in several rows and all of them go. Both x rows were above z, so the
    // loaded row falls from 3 to 1.
    panel.removeAssetRows ({ "x" });
    EXPECT_EQ (queue.ids(), juce::StringArray ({ "y", "z" }));
    EXPECT_EQ (panel.currentRow(), 1);
}

// --- drops ---------------------------------------------------------------------------------

namespace
{
// Builds what JUCE hands to a drop target: the payload text, the component the drag came from, and
// the position in the target. The source matters because the list and the panel treat their own
// drags differently from others.
juce::DragAndDropTarget::SourceDetails dragOf (const juce::String& text, juce::Component* source, juce::Point<int> at = { 20, 40 })
{
    return { text, source, at };
}
} // namespace

TEST_F (SidebarDeckQueueTest, PlaylistDropRules)
{
    rows (10);
    auto& list = panel.playlist();
    juce::Component elsewhere;
    // Only the pad at bank 2, slot 13 holds an asset and only one folder has files. Everything
    // else gives an empty answer, which stands for an empty pad or folder.
    panel.onCartAssetLookup = [] (int bank, int slot) { return bank == 2 && slot == 13 ? juce::String ("cart") : juce::String(); };
    panel.onFolderAssetsLookup = [] (const juce::String& key) { return key == "/music" ? juce::StringArray { "f1", "f2" } : juce::StringArray(); };
    int failures = 0;
    panel.onQueueAddFailed = [&failures] (int) { ++failures; };

    // Row 4 dropped below the last row moves to row 9; onto itself nothing.
    const juce::Point<int> belowRows { 20, list.listArea().getBottom() - 2 };
    EXPECT_TRUE (list.isInterestedInDragSource (dragOf ("plinova-deck-queue-row:4:r4", &list)));
    // A queue row is a valid payload only when it comes from this list; the same text from another
    // component is turned away.
    EXPECT_FALSE (list.isInterestedInDragSource (dragOf ("plinova-deck-queue-row:4:r4", &elsewhere)));
    list.itemDropped (dragOf ("plinova-deck-queue-row:4:r4", &list, belowRows));
    EXPECT_EQ (queue.list[9].assetId, "r4");
    // Rows are 18 pixels high, so 4 * 18 + 5 = 77 pixels below the top of the list is inside row
    // 4.
    const auto onRow = list.listArea().getTopLeft() + juce::Point<int> (20, 4 * 18 + 5);
    const auto before = queue.ids();
    list.itemDropped (dragOf ("plinova-deck-queue-row:4:r5", &list, onRow)); // row 4 holds r5 now
    list.itemDropped (dragOf ("plinova-deck-queue-row:4:r9", &list, onRow)); // the row moved meanwhile
    EXPECT_EQ (queue.ids(), before);

    // A and a are one asset, so two rows are added.
    list.itemDropped (dragOf ("plinova-media-multi:A,B,a", &elsewhere));
    list.itemDropped (dragOf ("plinova-media-multi:C,D", &list)); // its own multi-row drag: nothing
    list.itemDropped (dragOf ("plinova:2:13", &elsewhere));
    list.itemDropped (dragOf ("plinova-cart:0:1", &elsewhere)); // an empty pad adds nothing
    list.itemDropped (dragOf ("plinova-media-folder:/music", &elsewhere));
    list.itemDropped (dragOf ("plinova-media-folder:/empty", &elsewhere));
    list.itemDropped (dragOf ("plinova:2:13:1", &elsewhere));
    // r4 was moved to the last row above, so the text after it is exactly what the drops added, in
    // the order of the drops.
    EXPECT_EQ (queue.ids().joinIntoString (",").fromFirstOccurrenceOf ("r4,", false, false), "A,B,cart,f1,f2");
    // Empty pads and folders and malformed payloads add nothing, but they don't count as failures.
    // Only an add that the store refuses calls the callback, once for the drop.
    EXPECT_EQ (failures, 0);
    queue.refuseAdd = true;
    list.itemDropped (dragOf ("plinova-media:Z", &elsewhere));
    EXPECT_EQ (failures, 1);
}

TEST_F (SidebarDeckQueueTest, PanelDropRules)
{
    rows (3);
    juce::Component elsewhere;
    panel.onCartAssetLookup = [] (int, int slot) { return slot == 13 ? juce::String ("cart") : juce::String(); };
    // Unlike the playlist, the panel doesn't take folders: a drop here loads one track.
    EXPECT_FALSE (panel.isInterestedInDragSource (dragOf ("plinova-media-folder:/x", &elsewhere)));
    EXPECT_TRUE (panel.isInterestedInDragSource (dragOf ("plinova-cart:2:13", &elsewhere)));

    // A queue row dropped on the panel makes that row current, whereas the same drop on the list
    // moves it.
    panel.itemDropped (dragOf ("plinova-deck-queue-row:2:r2", &panel.playlist()));
    EXPECT_EQ (panel.currentRow(), 2);
    EXPECT_FALSE (panel.autoPlayWhenReady()); // loaded, not started

    // Rows A, B, a from the playlist itself: A loads, the queue stays.
    panel.itemDropped (dragOf ("plinova-media-multi:A,B,a", &panel.playlist()));
    // The assets already come from the queue, so adding the others again would double them.
    EXPECT_EQ (panel.loadedAssetId(), "A");
    EXPECT_EQ (queue.list.size(), 3u);
    // From the library: the first loads, the others are queued.
    panel.itemDropped (dragOf ("plinova-media-multi:M,N,O", &elsewhere));
    EXPECT_EQ (panel.loadedAssetId(), "M");
    EXPECT_EQ (queue.ids().joinIntoString (","), "r0,r1,r2,N,O");
    panel.itemDropped (dragOf ("plinova:0:1", &elsewhere)); // an empty pad
    // An empty pad leaves the loaded track in place instead of unloading it.
    EXPECT_EQ (panel.loadedAssetId(), "M");
    panel.itemDropped (dragOf ("plinova:2:13", &elsewhere));
    EXPECT_EQ (panel.loadedAssetId(), "cart");
    // The pad's asset was loaded directly and not from a queue row, so no row is current.
    EXPECT_EQ (panel.currentRow(), -1);

    // Takes asset ids and follows the same rule as a drop from the library: load the first, queue
    // the rest. Without a queue store it reports false.
    EXPECT_TRUE (panel.loadFiles ({ "P", "Q" }));
    EXPECT_EQ (panel.loadedAssetId(), "P");
    EXPECT_EQ (queue.list.back().assetId, "Q");
    panel.setQueueStore (nullptr);
    EXPECT_FALSE (panel.loadFiles ({ "P" }));
}
} // namespace plinova

namespace plinova
{
namespace
{
// The playlist row under a click, selected as the operator would.
void selectPlaylistRow (SidebarDeckComponent& panel, int row)
{
    auto& list = panel.playlist();
    const auto area = list.listArea();
    // Looks for the row by asking rowAt for each line of pixels, so the helper doesn't depend on
    // the row height or the scroll position. The click goes 2 pixels below the row's first line to
    // be clearly inside it.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (list.rowAt ({ area.getCentreX(), y }) == row)
        {
            const juce::Point<float> at ((float) area.getCentreX(), (float) y + 2.0f);
            list.mouseDown (mouseAt (list, at, leftButton));
            list.mouseUp (mouseAt (list, at, {}));
            return;
        }
    // This marks the test as failed without ending it; the test goes on with no row selected.
    ADD_FAILURE() << "row " << row << " not shown";
}
} // namespace

// PLAY with no track loaded starts the queue, as a DJ deck does: the row the
// operator selected, else the first that can play; it says why when none can.
TEST_F (SidebarDeckQueueTest, PlayWithNothingLoadedStartsTheQueue)
{
    rows (0);
    panel.refreshFromController();
    EXPECT_FALSE (panel.playButton().isEnabled()); // nothing loaded, nothing queued

    struct Case
    {
        const char* what;
        int selected;               // -1: none
        std::vector<bool> available;
        int loaded;                 // -1: none
    };
    // A selected row wins only if it can be played. In the fourth case the selected row 0 can't,
    // and neither can row 1, so the search through the queue ends at row 2.
    const Case cases[] = {
        { "first row", -1, { true, true, true }, 0 },
        { "selected row", 2, { true, true, true }, 2 },
        { "first that can play", -1, { false, true, true }, 1 },
        { "selected cannot play", 0, { false, false, true }, 2 },
        { "none can play", -1, { false, false }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs its own panel, because PLAY behaves differently once a track has been
        // loaded.
        SidebarDeckComponent deck;
        juce::StringArray shown;
        wire (deck, shown);
        queue.list.clear();
        for (size_t i = 0; i < c.available.size(); ++i)
            queue.list.push_back (FakeQueueStore::item ("r" + juce::String ((int) i), 180.0, c.available[i]));
        deck.reloadPlaylist();
        // The selection is made after the playlist has been read, since before that there are no
        // rows to click.
        if (c.selected >= 0)
            selectPlaylistRow (deck, c.selected);
        deck.refreshFromController();
        // PLAY is enabled as soon as anything is queued, even when no row can be played, so that
        // pressing it can show the reason.
        ASSERT_TRUE (deck.playButton().isEnabled());

        deck.playButton().triggerClick();
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (deck.currentRow(), c.loaded);
        EXPECT_FALSE (controller.state.playing); // not before the track is ready
        if (c.loaded < 0)
        {
            // No load may have been tried: the file in the fresh fake is still the default one.
            EXPECT_TRUE (controller.loaded == juce::File());
            EXPECT_EQ (shown, juce::StringArray ("Deck: no queued track can be played - their files are missing."));
            continue;
        }
        EXPECT_EQ (controller.loaded.getFileName(), "r" + juce::String (c.loaded) + ".wav");
        EXPECT_TRUE (shown.isEmpty());
        // Loading and starting are two steps. PLAY loads the row, and the first beat that sees the
        // track ready starts it.
        controller.state.state = deck::DeckSnapshot::Ready; // the track is ready: it starts
        deck.onTimerBeat();
        EXPECT_TRUE (controller.state.playing);
    }
}

// A track whose file was missing when the queue was read plays once the file
// is back, without a restart: PLAY and a double-click on its row look on the
// disk again, and the row's mark follows.
TEST_F (SidebarDeckQueueTest, ATrackWhoseFileComesBackPlays)
{
    for (const bool byPlay : { true, false })
    {
        SCOPED_TRACE (byPlay ? "PLAY" : "double-click");
        SidebarDeckComponent deck;
        juce::StringArray shown;
        wire (deck, shown);
        queue.list = { FakeQueueStore::item ("r0", 180.0, false) };
        deck.reloadPlaylist();
        deck.refreshFromController();

        // The first press fails and tells the operator so. With a single row in the queue the text
        // is in the singular, unlike the one for several rows.
        deck.playButton().triggerClick();
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (shown, juce::StringArray ("Deck: the queued track cannot be played - its file is missing."));
        shown.clear();

        // Only the store changes here; reloadPlaylist isn't called. The panel still has the old
        // answer for the row, so it plays only if the panel asks the store again.
        queue.list[0].available = true; // the file is back on the disk
        if (byPlay)
            deck.playButton().triggerClick();
        else
            doubleClickPlaylistRow (deck, 0);
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (deck.currentRow(), 0);
        EXPECT_EQ (controller.loaded.getFileName(), "r0.wav");
        // The earlier message was cleared, so an empty list means that the second attempt gave no
        // new complaint.
        EXPECT_TRUE (shown.isEmpty());
        controller.state.state = deck::DeckSnapshot::Ready;
        deck.onTimerBeat();
        EXPECT_TRUE (controller.state.playing);
    }
}
} // namespace plinova

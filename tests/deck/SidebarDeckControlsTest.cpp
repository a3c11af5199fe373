// The deck panel's controls driven by synthesized mouse events: CUE, hot cues,
// the fader, the tempo rail, the jog wheel, seeking and scrubbing.

#include "DeckPanelFakes.h"
#include "common/TestSupport.h"
#include "deck/SidebarDeckParts.h"
#include "ui/ActivePalette.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using namespace decktest;

// Puts a panel on fake stores and a fake controller, and calls the mouse handlers of its parts
// directly. What a gesture did is then read from the fake's recorded seeks, calls and values.
class SidebarDeckControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.setSize (260, 760);
        panel.setController (&controller);
        panel.setQueueStore (&queue);
        panel.setMarkerStore (&markers);
        // Row 0 is loaded only after all three fakes are attached and the playlist has been read.
        // The tests then start with a1 loaded, 180 s long and paused at 12 s, and its markers are
        // found under a1.
        queue.setRows ({ "a1", "a2" });
        panel.reloadPlaylist();
        panel.loadRow (0);
        controller.showTrack ("Track a1", 180.0, 12.0, false);
        panel.refreshFromController();
    }

    void click (juce::Button& b)
    {
        // triggerClick only posts a message, so the click has no effect until the message queue
        // has been run.
        b.triggerClick();
        ASSERT_TRUE (test::runPendingMessages());
    }

    // Presses at from, drags through each point of the path and releases at the last one, with no
    // button held in the release event. Every event carries from as the point where the press
    // began. An empty path makes a plain click.
    void drag (juce::Component& c, juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
    {
        c.mouseDown (mouseAt (c, from, leftButton));
        juce::Point<float> last = from;
        for (const auto p : path)
        {
            c.mouseDrag (mouseAt (c, p, leftButton, 1, from));
            last = p;
        }
        c.mouseUp (mouseAt (c, last, {}, 1, from));
    }

    FakeDeckController controller;
    FakeQueueStore queue;
    FakeMarkerStore markers;
    // Declared last so that it is destroyed first, while the fakes it points to still exist.
    SidebarDeckComponent panel;
};
} // namespace

TEST (SidebarDeckPanel, StartsEmptyAndShowsAnUnreadableTrackInTheAccent)
{
    // No controller or queue is attached here; the snapshot is handed over directly, so this
    // covers the panel's own defaults and its reading of a snapshot.
    SidebarDeckComponent panel;
    EXPECT_EQ (panel.titleLabel().getText(), "No track loaded");
    EXPECT_EQ (panel.timeLabel().getText(), "0:00 / 0:00");
    EXPECT_EQ (panel.statusLabel().getText(), "Empty");
    EXPECT_FALSE (panel.statusLabel().isVisible());
    EXPECT_FALSE (panel.playButton().isEnabled());

    deck::DeckSnapshot error;
    error.state = deck::DeckSnapshot::Error;
    error.title = "Can't read file";
    error.detail = "broken.wav";
    panel.applySnapshot (error);
    EXPECT_EQ (panel.titleLabel().getText(), "Can't read file");
    EXPECT_EQ (panel.titleLabel().findColour (juce::Label::textColourId), paletteColour (ThemeRole::accent));
    EXPECT_EQ (panel.statusLabel().getText(), "Error");
    EXPECT_EQ (panel.detailLabel().getText(), "broken.wav");
}

TEST_F (SidebarDeckControlsTest, PlayReadsPauseWhilePlayingAndTheQueueTitleIsShown)
{
    controller.state.playing = true;
    controller.state.positionSeconds = 65.0;
    panel.refreshFromController();
    EXPECT_EQ (panel.playButton().getButtonText(), "PAUSE");
    EXPECT_TRUE (panel.playButton().getToggleState());
    EXPECT_EQ (panel.titleLabel().getText(), "Track a1");
    EXPECT_EQ (panel.timeLabel().getText(), "1:05 / 3:00");
    // The test doesn't refresh the panel after this click; the button's text must change back
    // through the click itself.
    click (panel.playButton());
    EXPECT_EQ (panel.playButton().getButtonText(), "PLAY");
}

TEST_F (SidebarDeckControlsTest, CueSetsOrReturnsToTheCuePoint)
{
    deck::DeckMarker cue;
    cue.type = 2;
    cue.positionSeconds = 12.0;
    cue.label = "CUE";
    markers.upsert ("a1", cue);
    // The marker was written straight to the store, so the panel has to be told to read it again
    // before it knows the CUE point.
    panel.reloadMarkers();

    controller.state.positionSeconds = 12.04; // paused within 0.05 s: nothing
    panel.refreshFromController();
    click (panel.cueButton());
    ASSERT_EQ (markers.markers ("a1").size(), 1u);
    EXPECT_DOUBLE_EQ (markers.markers ("a1")[0].positionSeconds, 12.0);

    controller.state.positionSeconds = 12.06; // paused beyond: the CUE point moves here
    // At 12.06 the distance is 0.06 s, just over the tolerance, so the marker moves. There must
    // still be only one, since setting the CUE point replaces it.
    panel.refreshFromController();
    click (panel.cueButton());
    ASSERT_EQ (markers.markers ("a1").size(), 1u);
    EXPECT_DOUBLE_EQ (markers.markers ("a1")[0].positionSeconds, 12.06);
    EXPECT_EQ (markers.markers ("a1")[0].colour, 0xFFFF4136u);

    controller.state.playing = true; // playing: jump to it
    controller.state.positionSeconds = 50.0;
    panel.refreshFromController();
    click (panel.cueButton());
    ASSERT_FALSE (controller.seeks.empty());
    // The controller takes seeks as a fraction of the track: 12.06 of 180 s is 0.067.
    EXPECT_NEAR (controller.seeks.back(), 12.06 / 180.0, 1.0e-9);

    // A track still loading (no length): back to the start.
    controller.state.durationSeconds = 0.0;
    // With a length of zero a position can't be turned into a fraction, so CUE uses a separate
    // call instead of a seek.
    panel.refreshFromController();
    click (panel.cueButton());
    EXPECT_TRUE (controller.calls.contains ("returnToStart"));
}

TEST_F (SidebarDeckControlsTest, CtrlClicksAddHotCuesOneToFourAndReuseAFreedIndex)
{
    auto& strip = panel.waveformStrip();
    // The track is drawn with a margin of 3 pixels on each side. The five clicks fall at 0.1,
    // 0.25, 0.4, 0.55 and 0.7 of the inner width, which is 18, 45, 72, 99 and 126 s.
    const float innerLeft = 3.0f, innerWidth = (float) strip.getWidth() - 6.0f;
    for (int i = 0; i < 5; ++i)
        strip.mouseDown (mouseAt (strip, { innerLeft + innerWidth * (0.1f + 0.15f * (float) i), 10.0f }, ctrlLeft));
    auto stored = markers.markers ("a1");
    ASSERT_EQ (stored.size(), 4u); // the fifth is ignored
    EXPECT_EQ (stored[1].label, "2");
    EXPECT_EQ (stored[3].colour, 0xFFB07CFFu);
    EXPECT_NEAR (stored[0].positionSeconds, 18.0, 0.5);
    EXPECT_TRUE (controller.seeks.empty()); // a Ctrl-click never seeks

    // Right-click beside a flag does nothing; on it removes that marker.
    const auto flag = strip.flagBounds (stored[1]);
    // The flag belongs to the hot cue at 45 s. Nine pixels from its centre is already off the
    // flag, so a near miss must not delete a marker.
    strip.mouseDown (mouseAt (strip, flag.getCentre().toFloat() + juce::Point<float> (9.0f, 0.0f), rightButton));
    EXPECT_EQ (markers.markers ("a1").size(), 4u);
    strip.mouseDown (mouseAt (strip, flag.getCentre().toFloat(), rightButton));
    EXPECT_EQ (markers.markers ("a1").size(), 3u);
    // Index 1 was freed, so the new marker at 0.9 of the track takes it along with the label 2,
    // although it lies later than the others. The number is the lowest free one, not a matter of
    // position.
    strip.mouseDown (mouseAt (strip, { innerLeft + innerWidth * 0.9f, 10.0f }, ctrlLeft));
    stored = markers.markers ("a1");
    ASSERT_EQ (stored.size(), 4u);
    EXPECT_EQ (stored[1].hotIndex, 1);
    EXPECT_EQ (stored[1].label, "2");
}

TEST_F (SidebarDeckControlsTest, AClickOnTheWholeTrackSeeksOnRelease)
{
    auto& strip = panel.waveformStrip();
    // A quarter of the inner width from the 3 pixel margin. The press only sets the hover mark
    // there; the seek is sent once, on release, and -1 afterwards means that no hover is shown.
    const float x = 3.0f + (float) (strip.getWidth() - 6) * 0.25f;
    strip.mouseDown (mouseAt (strip, { x, 10.0f }, leftButton));
    EXPECT_TRUE (controller.seeks.empty());
    EXPECT_NEAR (strip.hoverFraction, 0.25, 1.0e-6);
    strip.mouseUp (mouseAt (strip, { x, 10.0f }, {}));
    ASSERT_EQ (controller.seeks.size(), 1u);
    EXPECT_NEAR (controller.seeks[0], 0.25, 1.0e-6);
    EXPECT_EQ (strip.hoverFraction, -1.0);
}

TEST_F (SidebarDeckControlsTest, FaderAndTempoRailFollowThePointer)
{
    auto& fader = panel.gainFader();
    // Fixing the bounds fixes the travel at 181 pixels, so the expected values can be worked out:
    // 0.8 from the bottom is y = 19 + 181 * 0.2 = 55.2.
    fader.setBounds (0, 0, 42, 219); // travel 19..200
    const float travel = 181.0f;
    struct Case { float fromBottom; float db; const char* text; };
    for (const auto& c : { Case { 0.8f, 0.0f, "0.0" }, Case { 1.0f, 12.0f, "12.0" }, Case { 0.0f, -100.0f, "-inf" } })
    {
        // With an empty path the press alone must set the value; no movement is needed. The lowest
        // position shows as -inf while the controller is given -100 dB.
        drag (fader, { 21.0f, 19.0f + travel * (1.0f - c.fromBottom) }, {});
        EXPECT_NEAR (controller.volumeDb, c.db, 0.01f) << c.fromBottom;
        EXPECT_EQ (fader.valueText(), c.text);
    }
    // The click count of 2 goes with the call to the double-click handler, which resets the gain
    // to 0 dB wherever the pointer is.
    fader.mouseDoubleClick (mouseAt (fader, { 21.0f, 200.0f }, leftButton, 2));
    EXPECT_EQ (controller.volumeDb, 0.0f);

    auto& rail = panel.pitchRail();
    rail.setBounds (0, 0, 42, 219);
    struct RailCase { float y; double ratio; const char* text; };
    // The ratio falls evenly from 1.16 at the top to 0.84 at the bottom, with 1.0 in the middle at
    // y = 109.5. A pointer at 250 is below the travel and is held at 0.84.
    for (const auto& c : { RailCase { 19.0f, 1.16, "+16.0" }, RailCase { 19.0f + travel / 2.0f, 1.0, "+0.0" },
                           RailCase { 200.0f, 0.84, "-16.0" }, RailCase { 250.0f, 0.84, "-16.0" } })
    {
        drag (rail, { 21.0f, c.y }, {});
        EXPECT_NEAR (controller.tempoRatio, c.ratio, 1.0e-6) << c.y;
        EXPECT_EQ (rail.valueText(), c.text);
    }
    rail.mouseDoubleClick (mouseAt (rail, { 21.0f, 30.0f }, leftButton, 2));
    EXPECT_NEAR (controller.tempoRatio, 1.0, 1.0e-9);
}

TEST_F (SidebarDeckControlsTest, HalfAJogTurnIsNineTenthsOfASecond)
{
    auto& jog = panel.jogWheel();
    jog.setBounds (0, 0, 160, 160);
    // The centre is (80, 80), so the path runs clockwise from the top to the bottom in steps of 45
    // degrees. A whole turn is worth 1.8 s, half of it 0.9 s, which takes 12.0 to 12.9. The steps
    // must stay under half a turn, or their direction would be ambiguous.
    drag (jog, { 80.0f, 10.0f }, { { 130.0f, 30.0f }, { 150.0f, 80.0f }, { 130.0f, 130.0f }, { 80.0f, 150.0f } });
    ASSERT_FALSE (controller.jogTargets.empty());
    EXPECT_NEAR (controller.jogTargets.back(), 12.9, 1.0e-6);
    EXPECT_TRUE (controller.calls.contains ("jogEnd"));
    EXPECT_FALSE (panel.isJogActive());

    // Across 12 o'clock: a small step back, no jump.
    controller.jogTargets.clear();
    // From 16.4 degrees right of the top to 16.4 degrees left of it is 32.8 degrees back, about
    // 0.16 s. Taken as a plain difference of angles between 0 and 360 it would be 327 degrees
    // forward, or 1.6 s.
    drag (jog, { 100.0f, 12.0f }, { { 60.0f, 12.0f } });
    ASSERT_EQ (controller.jogTargets.size(), 1u);
    EXPECT_LT (std::abs (controller.jogTargets[0] - 12.0), 0.3);
    EXPECT_LT (controller.jogTargets[0], 12.0);
}

TEST_F (SidebarDeckControlsTest, ScrubbingPausesSeeksAtMostFourTimesASecondAndResumes)
{
    controller.state.playing = true;
    panel.refreshFromController();
    auto& strip = panel.overviewStrip();
    strip.setBounds (0, 0, 414, 80); // 400 px inner: 4 s at zoom 3
    strip.mouseDown (mouseAt (strip, { 200.0f, 40.0f }, leftButton));
    EXPECT_TRUE (panel.isScrubbing());
    // The press itself pauses the player, before any movement; the strip remembers that it was
    // playing so that the release can start it again.
    EXPECT_FALSE (controller.state.playing);
    EXPECT_TRUE (panel.playButton().getToggleState()); // lit while a playing deck is scrubbed
    // 400 pixels for 4 s makes 0.01 s a pixel, so 100 pixels to the right take 12.0 back to 11.0.
    strip.mouseDrag (mouseAt (strip, { 300.0f, 40.0f }, leftButton, 1, { 200.0f, 40.0f }));
    EXPECT_NEAR (strip.overrideSeconds, 11.0, 0.01); // dragging right goes back in time
    EXPECT_TRUE (controller.seeks.empty());          // within 250 ms of the start
    // The release sends its seek regardless of the 250 ms limit, so the last position isn't lost
    // in a quick scrub. It also resumes playing and clears the override, with -1 meaning none.
    strip.mouseUp (mouseAt (strip, { 300.0f, 40.0f }, {}, 1, { 200.0f, 40.0f }));
    ASSERT_EQ (controller.seeks.size(), 1u);
    EXPECT_NEAR (controller.seeks[0] * 180.0, 11.0, 0.01);
    EXPECT_TRUE (controller.state.playing);
    EXPECT_EQ (strip.overrideSeconds, -1.0);

    // The wheel stops at the zoom table's ends.
    strip.zoomIndex = 0;
    // The second field is the vertical movement. Wheel up lowers the index, which already stands
    // at 0 and must stay there; wheel down raises it by one.
    strip.mouseWheelMove (mouseAt (strip, { 100.0f, 40.0f }, {}), juce::MouseWheelDetails { 0.0f, 1.0f, false, false, false });
    EXPECT_EQ (strip.zoomIndex, 0);
    strip.mouseWheelMove (mouseAt (strip, { 100.0f, 40.0f }, {}), juce::MouseWheelDetails { 0.0f, -1.0f, false, false, false });
    EXPECT_EQ (strip.zoomIndex, 1);
}

TEST_F (SidebarDeckControlsTest, PeaksThatNeverComeShowTheFlatLine)
{
    EmptyWaveformStore store;
    TablePeakProvider provider (store);
    panel.setWaveformProvider (&provider);
    panel.loadRow (1);
    // The provider has nothing for a2 yet, so the first poll must leave the panel waiting instead
    // of giving up at once.
    panel.pollWaveforms();
    EXPECT_EQ (panel.waveformPollState(), SidebarDeckComponent::WaveformPoll::waiting);
    // Peaks that turn up between two polls are picked up by the next one, without loading the row
    // again. Mode 1 is the strip with peaks.
    provider.overview["a2"] = TablePeakProvider::toneWithSilence (64, 180.0, 0.0, 0.0);
    panel.pollWaveforms();
    EXPECT_EQ (panel.waveformPollState(), SidebarDeckComponent::WaveformPoll::shown);
    EXPECT_EQ (panel.waveformStrip().mode, 1);
    EXPECT_EQ (panel.waveformStrip().peaks.size(), 64u);

    panel.loadRow (0); // "a1" has no peaks and nothing back-fills it
    // Giving up doesn't happen on the first poll, so the loop keeps polling while messages run.
    // Both strips then go to mode 2, the flat line.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        panel.pollWaveforms();
        return panel.waveformPollState() == SidebarDeckComponent::WaveformPoll::unavailable;
    }));
    EXPECT_EQ (panel.waveformStrip().mode, 2);
    EXPECT_EQ (panel.overviewStrip().mode, 2);
    // The panel belongs to the fixture and outlives this test's local provider, so the pointer
    // must be cleared before the provider is destroyed.
    panel.setWaveformProvider (nullptr);
}
} // namespace plinova

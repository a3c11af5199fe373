// What the operator sees of the deck panel: snapshots of the empty, loading,
// playing and error states with pixel checks. PLINOVA_SNAPSHOT_DIR, when set,
// keeps the PNGs for a person to look at.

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

// Renders at scale 1 over the component's local bounds, so one image pixel is one component unit
// and the bounds of a child of c can be used directly as pixel areas. The image is returned
// whether or not a PNG is written, so the pixel checks don't depend on the environment.
juce::Image snapshotOf (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("PLINOVA_SNAPSHOT_DIR", {}); dir.isNotEmpty())
    {
        const auto file = juce::File (dir).getChildFile ("deck-" + name + ".png");
        file.getParentDirectory().createDirectory();
        // A JUCE file stream opens an existing file at its end, so without this delete a second
        // run would append its PNG after the bytes of the first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}

// Pixels in an area that differ clearly from a colour.
int pixelsUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Sums the differences of the three colour channels and leaves alpha out. Against (11,
            // 13, 15), a pixel (24, 26, 28) differs by 39 and counts as like, while (25, 27, 29)
            // differs by 42 and counts as unlike.
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue())
                > 40)
                ++n;
        }
    return n;
}

// The complement of pixelsUnlike over the same area, so both share one threshold and a pixel is
// always exactly one of the two. The area must lie inside the image: JUCE reads a pixel outside it
// as transparent black, which is only 39 away from a dark (11, 13, 15) and would count as near.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return area.getWidth() * area.getHeight() - pixelsUnlike (image, area, colour);
}
} // namespace

// One panel passes through all four states in order, and each block starts from what the block
// before it left in the controller, the provider and the panel. Moving or dropping a block changes
// what the later ones see.
TEST (DeckPanelSnapshot, EmptyLoadingPlayingAndError)
{
    FakeDeckController controller;
    FakeQueueStore queue;
    EmptyWaveformStore store;
    TablePeakProvider provider (store);
    SidebarDeckComponent panel;
    panel.setSize (260, 760);
    panel.setController (&controller);
    panel.setQueueStore (&queue);
    panel.setWaveformProvider (&provider);
    queue.list = { FakeQueueStore::item ("song1", 185.0), FakeQueueStore::item ("song2", 222.0),
                   FakeQueueStore::item ("gone", 61.0, false) };
    queue.list[1].subtitle = "MP3";
    panel.reloadPlaylist();
    panel.refreshFromController();

    const juce::Colour frameDark (0xFF0B0D0F);
    // waveformStrip is the whole-track view and overviewStrip the scrolling one. Trimming 4 pixels
    // from each side keeps the strips' edges out of the counts. The bounds are relative to the
    // parent, so they match the snapshot only while the strips are direct children of the panel.
    const auto strip = panel.waveformStrip().getBounds().reduced (4);
    const auto scrolling = panel.overviewStrip().getBounds().withTrimmedRight (10).reduced (4);
    {
        const auto image = snapshotOf (panel, "empty");
        EXPECT_EQ (panel.titleLabel().getText(), "No track loaded");
        EXPECT_EQ (panel.timeLabel().getText(), "0:00 / 0:00");
        // Only the playhead line crosses the empty whole-track strip.
        EXPECT_LE (pixelsUnlike (image, strip, frameDark), strip.getHeight() * 2);
    }
    {
        // Loading the row goes through the panel, but the length and detail are then written
        // straight into the fake's state, so the panel must be refreshed before the snapshot.
        panel.loadRow (0);
        controller.state.durationSeconds = 185.0;
        controller.state.detail = "song1.wav";
        panel.refreshFromController();
        const auto image = snapshotOf (panel, "loading");
        EXPECT_TRUE (panel.statusLabel().isVisible());
        EXPECT_EQ (panel.statusLabel().getText(), "Loading");
        // The status chip is tinted with the warning colour.
        const auto chipFill = frameDark.overlaidWith (paletteColour (ThemeRole::warning).withAlpha (0.2f));
        // A small absolute count is enough here, because the text drawn over the chip covers part
        // of its fill.
        EXPECT_GT (pixelsNear (image, panel.statusLabel().getBounds(), chipFill), 20);
    }
    {
        // Peaks are looked up by asset id. The whole-track set has 400 bins, the detailed set 185
        // * 150 = 27750, or 150 bins a second, and both are silent for the first and the last
        // second.
        provider.overview["song1"] = TablePeakProvider::toneWithSilence (400, 185.0, 1.0, 1.0);
        provider.detail["song1"] = TablePeakProvider::toneWithSilence (185 * 150, 185.0, 1.0, 1.0);
        controller.showTrack ("song1", 185.0, 62.0, true);
        panel.onTimerBeat();
        const auto image = snapshotOf (panel, "playing");
        EXPECT_EQ (panel.playButton().getButtonText(), "PAUSE");
        // An empty strip may show only a thin playhead, so a fifth of the area differing from the
        // frame colour means that the waveform itself was painted.
        EXPECT_GT (pixelsUnlike (image, strip, frameDark), strip.getWidth() * strip.getHeight() / 5);
        EXPECT_GT (pixelsUnlike (image, scrolling, paletteColour ((ThemeRole) 20)), scrolling.getWidth() * scrolling.getHeight() / 5);
    }
    {
        // Resetting the whole state first clears the length, position and playing flag of the
        // previous track, so the error is shown with nothing left over from it.
        controller.state = {};
        controller.state.state = deck::DeckSnapshot::Error;
        controller.state.title = "Can't read file";
        controller.state.detail = "Track song1";
        panel.refreshFromController();
        const auto image = snapshotOf (panel, "error");
        EXPECT_EQ (panel.statusLabel().isVisible(), false);
        // Smoothed text edges blend with the background, so only the glyphs' inner pixels come
        // near the accent; the limit is therefore low.
        EXPECT_GT (pixelsNear (image, panel.titleLabel().getBounds(), paletteColour (ThemeRole::accent)), 15);
    }
    // The panel holds a plain pointer to the provider. As the last local declared it is also the
    // first destroyed, while the fakes it points to still exist.
    panel.setWaveformProvider (nullptr);
}
} // namespace plinova

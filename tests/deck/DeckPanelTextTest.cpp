// The deck panel's pure rules: the fader curve, time texts, playhead
// extrapolation, the audible range and the drag payloads.

#include "analysis/WaveformBinMath.h"
#include "deck/DeckDragPayload.h"
#include "deck/DeckPanelMath.h"
#include "library/FileListView.h"
#include "ui/DurationText.h"
#include "ui/NowPlayingComponent.h"

#include <gtest/gtest.h>

namespace plinova
{
TEST (DeckPanelText, FaderCurveAndItsInverse)
{
    // Above 0.8 the curve is linear: the last 0.2 of travel covers 0 to 12 dB, so 0.9 is halfway
    // and gives 6 dB. Positions outside 0 to 1 are clamped, so -0.2 gives the same -100 dB as 0
    // and 1.4 the same 12 dB as 1.
    struct Case { float position; float db; };
    for (const auto& c : { Case { 0.0f, -100.0f }, Case { -0.2f, -100.0f }, Case { 0.8f, 0.0f }, Case { 1.0f, 12.0f },
                           Case { 0.9f, 6.0f }, Case { 1.4f, 12.0f } })
        EXPECT_NEAR (faderPositionToDb (c.position), c.db, 0.01f) << c.position;
    // The fader is drawn where a value would put it.
    for (const float x : { 0.05f, 0.3f, 0.6f, 0.79f, 0.8f, 0.95f })
        EXPECT_NEAR (faderDbToPosition (faderPositionToDb (x)), x, 1.0e-4f) << x;
    // The inverse clamps as well: 20 dB is above the 12 dB top and lands on exactly 1. These two
    // are compared exactly because the ends of the travel must be hit, not approached.
    EXPECT_EQ (faderDbToPosition (-100.0f), 0.0f);
    EXPECT_EQ (faderDbToPosition (20.0f), 1.0f);
}

TEST (DeckPanelText, TimeTexts)
{
    // Zero and negative times share one text, so a position slightly before the start can't show a
    // minus sign.
    EXPECT_EQ (minutesSecondsText (0.0), "0:00");
    EXPECT_EQ (minutesSecondsText (-3.0), "0:00");
    // The fraction is cut, not rounded: 59.6 stays at 0:59 rather than becoming 1:00. Minutes
    // don't roll over into hours, so 4320 s reads 72:00.
    EXPECT_EQ (minutesSecondsText (59.6), "0:59");
    EXPECT_EQ (minutesSecondsText (65.0), "1:05");
    EXPECT_EQ (minutesSecondsText (4320.0), "72:00");
    // formatSecondsTenths cuts after the first decimal, while formatSecondsTenthsStd rounds to it:
    // 59.96 gives 0:59.9 from the first and carries into the next minute as 1:00.0 from the
    // second. The two can't be swapped without changing what is displayed.
    EXPECT_EQ (formatSecondsTenths (59.96), "0:59.9");
    EXPECT_EQ (formatSecondsTenths (75.36), "1:15.3");
    EXPECT_EQ (formatSecondsTenthsStd (59.96), "1:00.0");
    // NaN must come out as a zero time, since converting it to an integer is undefined in C++.
    EXPECT_EQ (formatSecondsTenthsStd (std::numeric_limits<double>::quiet_NaN()), "0:00.0");
}

// One track shows one length in the library and in the deck's queue (both
// from the asset's milliseconds) and as the loaded track's length (from its
// frames): whole seconds, the incomplete one dropped.
TEST (DeckPanelText, TheLibraryAndTheDeckShowTheSameLength)
{
    // The lengths sit on both sides of second and minute limits, 59999 and 60000 for example,
    // where a text that rounds would differ from one that cuts. The values around half a second,
    // such as 310499 and 310500, catch rounding to the nearest second.
    const std::vector<std::pair<juce::int64, const char*>> lengths {
        { 1, "0:00" },          { 999, "0:00" },         { 1000, "0:01" },        { 59499, "0:59" },
        { 59500, "0:59" },      { 59600, "0:59" },       { 59999, "0:59" },       { 60000, "1:00" },
        { 309999, "5:09" },     { 310000, "5:10" },      { 310499, "5:10" },      { 310500, "5:10" },
        { 310600, "5:10" },     { 310999, "5:10" },      { 311000, "5:11" },      { 3599999, "59:59" },
        { 3600000, "60:00" },   { 4500500, "75:00" },
    };
    for (const auto& [ms, text] : lengths)
    {
        EXPECT_EQ (library_widget_detail::FileListView::formatDuration ((int32_t) ms), text) << ms; // library list
        // Dividing by 1000.0 keeps the fraction, so 59999 ms becomes 59.999 s and the cut happens
        // only inside the text function.
        EXPECT_EQ (minutesSecondsText ((int32_t) ms / 1000.0), text) << ms; // deck queue row
        EXPECT_EQ (minutesSecondsText ((double) (ms * 48) / 48000.0), text) << ms; // loaded, from 48 kHz frames
        // The integer division drops a part of a frame: 999 ms gives 44055 frames instead of
        // 44055.9. That can only shorten the length, and whole seconds stay exact, since 1000 ms
        // gives 44100 frames, so the text can't slip to another second.
        EXPECT_EQ (minutesSecondsText ((double) (ms * 441 / 10) / 44100.0), text) << ms; // from 44.1 kHz frames
    }
}

TEST (DeckPanelText, PlayheadIsExtrapolatedAtMostATenthOfASecond)
{
    // A block at 10 s of a 60 s track, stamped at 1000 ms on the clock, advancing at normal speed
    // and playing. The second argument of the calls below is a scrub position, with -1 meaning
    // none.
    DeckTimeline t { 10.0, 60.0, 1000.0, 0.01, 0.01, true };
    // 33 ms after the block's stamp the playhead stands 0.033 s further. At 1500 ms the elapsed
    // 500 ms is held to 100 ms, so a stalled player can't let the drawn playhead run away.
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 1033.0), 10.033);
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 1500.0), 10.1); // the audio stalled
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 900.0), 10.0);  // a clock behind the block
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, 4.5, 1033.0), 4.5);   // a scrub overrides
    t.blockAdvanceSeconds = 0.02;                                          // tempo 2.0
    // The block now advances 0.02 s of track in 0.01 s of time, so 10 ms on the clock move the
    // playhead by 20 ms.
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 1010.0), 10.02);
    t.positionSeconds = 59.99;
    // Extrapolating from 59.99 would pass the end, so the result is held at the track's length of
    // 60 s.
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 1100.0), 60.0);
    t.playing = false;
    // A stopped deck returns the block's own position, however much time has gone by.
    EXPECT_DOUBLE_EQ (extrapolatePlayheadSeconds (t, -1.0, 1100.0), 59.99);
}

TEST (DeckPanelText, AudibleRangeIgnoresSilenceAndIsolatedClicks)
{
    const WaveformBin sound { -0.4f, 0.4f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f };
    std::vector<WaveformBin> bins (100, sound);
    // With 100 bins over 100 s each bin is one second. Clearing ten at both ends leaves sound from
    // 10 s to 90 s.
    for (int i = 0; i < 10; ++i)
        bins[(size_t) i] = bins[(size_t) (99 - i)] = {};
    const auto range = audibleRange (bins, 100.0);
    EXPECT_DOUBLE_EQ (range.first, 10.0);
    EXPECT_DOUBLE_EQ (range.second, 90.0);

    bins[2] = sound; // a click in the lead-in
    // The single loud bin at 2 s must not pull the start back from 10 s.
    EXPECT_DOUBLE_EQ (audibleRange (bins, 100.0).first, 10.0);
    // With no sound at all, or no bins, the range is the whole track rather than an empty one, so
    // a caller still gets a usable start and end.
    EXPECT_EQ (audibleRange (std::vector<WaveformBin> (50), 30.0), std::make_pair (0.0, 30.0));
    EXPECT_EQ (audibleRange ({}, 30.0), std::make_pair (0.0, 30.0));
}

TEST (DeckPanelText, CartReferences)
{
    struct Case { const char* text; bool ok; int bank; int slot; };
    // Both prefixes are accepted, in lower case only, followed by exactly two non-negative
    // numbers. A third field, an empty field, a letter, a minus sign or a number too large for an
    // int makes the whole text invalid.
    for (const auto& c : { Case { "plinova:2:13", true, 2, 13 }, Case { "plinova-cart:2:13", true, 2, 13 },
                           Case { "plinova:0:0", true, 0, 0 }, Case { "plinova:2:13:1", false, 0, 0 },
                           Case { "plinova:x:1", false, 0, 0 }, Case { "plinova:2:", false, 0, 0 },
                           Case { "plinova:-1:3", false, 0, 0 }, Case { "Plinova:2:13", false, 0, 0 },
                           Case { "plinova-media:abc", false, 0, 0 }, Case { "plinova:99999999999:1", false, 0, 0 } })
    {
        const auto parsed = parseDragDescription (c.text);
        // This must be an ASSERT: if a valid text failed to parse, the lines below would read
        // through an empty optional.
        ASSERT_EQ (parsed.has_value(), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ (parsed->bank, c.bank) << c.text;
            EXPECT_EQ (parsed->slot, c.slot) << c.text;
        }
    }
}

TEST (DeckPanelText, PlaylistDragPayloadsAndTheirParsing)
{
    // Rows 0 and 2 hold ids that differ only in case. The payload code treats them as one asset,
    // which the first two cases rely on.
    std::vector<deck::DeckQueueItem> rows;
    for (const auto* id : { "A", "B", "a", "C", "X" })
        rows.push_back ({ id, id, "WAV", 10.0, true });

    // Three selected rows shrink to two assets, so a multi payload is made. With rows 0 and 2 only
    // one asset is left, and the payload falls back to the dragged row's index and id.
    EXPECT_EQ (makePlaylistDragPayload (rows, { 0, 1, 2 }, 1), "plinova-media-multi:A,B");
    EXPECT_EQ (makePlaylistDragPayload (rows, { 0, 2 }, 0), "plinova-deck-queue-row:0:A"); // one asset left
    EXPECT_EQ (makePlaylistDragPayload (rows, { 4 }, 4), "plinova-deck-queue-row:4:X");
    EXPECT_EQ (makePlaylistDragPayload (rows, { 0, 1 }, 3), "plinova-deck-queue-row:3:C"); // drag outside the selection
    // Row 7 doesn't exist in a list of five, so the result is an empty text and there is nothing
    // to drag.
    EXPECT_EQ (makePlaylistDragPayload (rows, {}, 7), "");

    // The id after the index is optional, but when present it must match the row now at that
    // index. This catches a queue that changed between the start of the drag and the drop.
    EXPECT_EQ (parseQueueRowPayload ("plinova-deck-queue-row:4:X", rows), 4);
    EXPECT_EQ (parseQueueRowPayload ("plinova-deck-queue-row:4", rows), 4);
    EXPECT_EQ (parseQueueRowPayload ("plinova-deck-queue-row:4:", rows), 4);
    EXPECT_FALSE (parseQueueRowPayload ("plinova-deck-queue-row:4:B", rows)); // the row moved
    EXPECT_FALSE (parseQueueRowPayload ("plinova-deck-queue-row:5:X", rows));
    EXPECT_FALSE (parseQueueRowPayload ("plinova-deck-queue-row:-1:A", rows));
    EXPECT_FALSE (parseQueueRowPayload ("plinova-deck-queue-row::A", rows));

    // Duplicates are dropped without regard to case, keeping the first spelling and the order: A,
    // b, a, B, C becomes A, b, C.
    EXPECT_EQ (mediaPayloadIds ("plinova-media-multi:A,b,a,B,C"), juce::StringArray ({ "A", "b", "C" }));
    EXPECT_EQ (mediaPayloadIds ("plinova-media:Z"), juce::StringArray ({ "Z" }));
    EXPECT_TRUE (mediaPayloadIds ("plinova-media-folder:/x").isEmpty());
}
} // namespace plinova

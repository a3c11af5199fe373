/*
 * Tests what happens when an audio file is put on a pad of a SetModel. applyPadAssignment either
 * creates a cart or relinks the one already in the slot, and returns the cart together with the
 * type and details of a history entry. The tests compare the two paths: a new cart takes its name,
 * concurrency and colour from the file and the Bank, while a relinked one keeps what the user had
 * set. The rest covers the length limit, the choice of a silence trim and the texts for a refused
 * file.
 */
#include "model/SetModel.h"
#include "settings/AutoColour.h"
#include "settings/PadAssignment.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// The tests create no file under /audio; the length that decides the outcome comes with the
// request.
PadAssignmentRequest requestFor (int slot, double seconds, const juce::String& name = "cue.wav")
{
    PadAssignmentRequest r;
    r.file = juce::File ("/audio").getChildFile (name);
    r.bankIndex = 0;
    r.slot = slot;
    r.durationSeconds = seconds;
    return r;
}
} // namespace

TEST (PadAssignment, ConcurrencyOfANewCartFollowsItsLength)
{
    struct Case { double seconds; int32_t concurrency; };
    // The limit of 3 seconds is inclusive: 3.0 still gives multi and 3.01 gives single. 0.25 is
    // the shortest length that can be assigned.
    for (const auto& c : { Case { 3.0, CartConcurrency::multi }, Case { 3.01, CartConcurrency::single }, Case { 0.25, CartConcurrency::multi } })
    {
        // Each case needs a fresh model, since a cart left in slot 0 would turn the next
        // assignment into a relink.
        SetModel model;
        const auto out = applyPadAssignment (model, requestFor (0, c.seconds));
        ASSERT_NE (out.cart, nullptr);
        EXPECT_EQ (out.cart->playback.concurrencyState, SettingState::override);
        EXPECT_EQ (out.cart->playback.concurrencyOverride, c.concurrency) << c.seconds;
        EXPECT_EQ (out.cart->playback.playModeState, SettingState::inherit);
        // The name is the file name without its extension, because the request carries no display
        // name.
        EXPECT_EQ (out.cart->name, "cue");
        EXPECT_EQ (out.historyType, "cue.assigned");
    }
    // The lower limit lies above 0.2 and includes 0.25. A negative length is refused too.
    EXPECT_FALSE (isAssignablePadDuration (0.2));
    EXPECT_FALSE (isAssignablePadDuration (-1.0));
    EXPECT_TRUE (isAssignablePadDuration (0.25));
}

TEST (PadAssignment, RelinkKeepsTheCartsSettingsColourAndIndex)
{
    SetModel model;
    // Mode 2 would give a new cart the Bank's next colour and advance its index. It is on here so
    // that the unchanged colour and index 0 below prove that a relink skips that step.
    model.findBank (0)->autoColourMode = 2;
    auto* cart = model.getOrCreateCart (0, 4);
    cart->name = "Sting";
    cart->filePath = "/audio/old.wav";
    cart->gainDb = -6.0f;
    cart->colour = 0xFF111111;
    cart->trimStartMs = 120;
    // The analysis describes the old audio, so a relink has to drop it: the flag is cleared and
    // the loudness goes back to lufsUnset.
    cart->analysisValid = true;
    cart->lufsDb = -14.0f;

    const auto out = applyPadAssignment (model, requestFor (4, 10.0, "new.wav"));
    // The cart is changed in place, so pointers to it taken before the assignment still refer to
    // the same cart.
    ASSERT_EQ (out.cart, cart);
    EXPECT_TRUE (out.hadCart);
    EXPECT_EQ (cart->name, "Sting");
    EXPECT_EQ (cart->gainDb, -6.0f);
    EXPECT_EQ (cart->colour, 0xFF111111u);
    EXPECT_EQ (cart->trimStartMs, 120);
    // A new cart of 10 seconds would get an override to single; a relink leaves the setting
    // inherited.
    EXPECT_EQ (cart->playback.concurrencyState, SettingState::inherit);
    EXPECT_FALSE (cart->analysisValid);
    EXPECT_EQ (cart->lufsDb, Cart::lufsUnset);
    EXPECT_EQ (model.findBank (0)->autoColourIdx, 0);
    EXPECT_EQ (out.historyType, "cue.media_relinked");
    // The details are compared as one string, so key order and spacing count. Media appear by file
    // name without the folder, and old_media_filename is there because a file was replaced.
    EXPECT_EQ (out.historyDetails, "{\"bank_name\": \"Bank 1\", \"stable_bank_id\": \"\", \"bank_index\": 0, \"slot_index\": 4, "
                                   "\"cue_name\": \"Sting\", \"media_filename\": \"new.wav\", \"old_media_filename\": \"old.wav\"}");
}

TEST (PadAssignment, NewCartsTakeTheBanksAutoColour)
{
    SetModel model;
    auto* bank = model.findBank (0);
    bank->autoColourMode = 2;
    // The index names the next colour and wraps after 11: the three carts take colours 11, 0 and
    // 1, and the index ends at 2.
    bank->autoColourIdx = 11;
    for (int slot = 0; slot < 3; ++slot)
        applyPadAssignment (model, requestFor (slot, 1.0));
    EXPECT_EQ (model.findCart (0, 0)->colour, padRainbowColours[11]);
    EXPECT_EQ (model.findCart (0, 1)->colour, padRainbowColours[0]);
    EXPECT_EQ (model.findCart (0, 2)->colour, padRainbowColours[1]);
    EXPECT_EQ (model.findBank (0)->autoColourIdx, 2);

    bank = model.findBank (1);
    bank->autoColourMode = 0;
    PadAssignmentRequest r = requestFor (0, 1.0);
    r.bankIndex = 1;
    EXPECT_EQ (applyPadAssignment (model, r).cart->colour, Cart::defaultColour);
    // Mode 1 derives the colour from the slot number instead of a running index, so slot 8 is
    // passed to the picker for the expected value.
    bank->autoColourMode = 1;
    r.slot = 8;
    EXPECT_EQ (applyPadAssignment (model, r).cart->colour, pickAutoColourForPad (8, 4, 6));
}

TEST (PadAssignment, TrimAndHistoryKeysInOrder)
{
    SetModel model;
    auto request = requestFor (2, 4.0);
    request.assetId = "asset-1";
    request.displayName = "Intro";
    AutoTrimSilenceResult trim;
    // The start and end reach the cart from a result marked as found.
    trim.found = true;
    trim.trimStartMs = 992;
    trim.trimEndMs = 3950;
    request.trim = trim;
    const auto out = applyPadAssignment (model, request);
    EXPECT_EQ (out.cart->trimStartMs, 992);
    EXPECT_EQ (out.cart->trimEndMs, 3950);
    EXPECT_EQ (out.cart->name, "Intro");
    EXPECT_EQ (out.cart->mediaAssetId, "asset-1");
    // The optional keys follow the fixed ones: first the asset id, then the trim keys. Without an
    // asset id or a trim they are left out, as in the relink test above.
    EXPECT_EQ (out.historyDetails,
               "{\"bank_name\": \"Bank 1\", \"stable_bank_id\": \"\", \"bank_index\": 0, \"slot_index\": 2, \"cue_name\": \"Intro\", "
               "\"media_filename\": \"cue.wav\", \"media_asset_id\": \"asset-1\", \"auto_trim_silence\": true, "
               "\"auto_trim_start_ms\": 992, \"auto_trim_end_ms\": 3950}");
}

TEST (PadAssignment, TrimChoice)
{
    AutoTrimSilenceResult found;
    found.found = true;
    found.trimStartMs = 50;
    // Counts the runs of the analysis, so the test can tell a reused result from a new one.
    int analysed = 0;
    auto analyse = [&analysed, found] { ++analysed; return found; };
    // With the setting off no trim is returned, even though a found one is at hand.
    EXPECT_FALSE (chooseAssignmentTrim (false, found, analyse).has_value());
    EXPECT_EQ (chooseAssignmentTrim (true, found, analyse)->trimStartMs, 50);
    EXPECT_EQ (analysed, 0);
    // nullopt means that no result exists yet, and only then does the count go up to 1.
    EXPECT_TRUE (chooseAssignmentTrim (true, std::nullopt, analyse).has_value());
    EXPECT_EQ (analysed, 1);
    // An empty result, unlike nullopt, is already an answer: nothing was found, so there is no
    // trim to apply.
    EXPECT_FALSE (chooseAssignmentTrim (true, AutoTrimSilenceResult {}, analyse).has_value());
    EXPECT_EQ (padAssignRejectedStatus (juce::File ("/a/short.wav")), "Could not assign short.wav: unsupported, corrupt, or too short.");
    // Why the reader refused the file follows, without the path it ends in.
    EXPECT_EQ (padAssignRejectedStatus (juce::File ("/a/two rates.mp3"),
                                        "its MP3 frames change sample rate (from 44100 Hz to 22050 Hz after 2.0 s): /a/two rates.mp3"),
               "Could not assign two rates.mp3: unsupported, corrupt, or too short. "
               "(its MP3 frames change sample rate (from 44100 Hz to 22050 Hz after 2.0 s))");
    // The log line keeps the full path and prints the length with four decimals, while the status
    // for the user shows only the file name.
    EXPECT_EQ (padAssignRejectedLogLine (juce::File ("/a/short.wav"), 0.2),
               "[cue.assign] rejected reason=unsupported-corrupt-or-too-short path=/a/short.wav probeSecs=0.2000");
}
} // namespace plinova

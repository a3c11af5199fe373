/*
 * Runs Bank and Cart values through encodeBankJson and decodeBankJson and pins the exact JSON that
 * passes between them. Encoded values mostly go out through PackageJson::toText and come back
 * through parseCodecJson, so escaping, number forms and key order are tested as text and not just
 * as juce::var trees. The remaining tests feed hand-written JSON to the decoder to fix its
 * defaults, strict integer reading, clamps and refusal texts. Slot placement is checked apart from
 * decoding, by describeMisplacedCart, because the decoder itself accepts slots that lie outside
 * the grid.
 */
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageJson.h"
#include "PackageFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace plinova;

namespace
{
// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. A parse failure is therefore recorded with its
// text, and the caller goes on with whatever value was left.
juce::var parseCodecJson (const juce::String& text)
{
    juce::var value;
    juce::String error;
    EXPECT_TRUE (PackageJson::parse (text, value, error)) << error << " in " << text;
    return value;
}

// Builds a cart with a distinct value in field after field, so that a dropped or swapped member
// shows up when whole carts are compared. The slot also goes into the id, name, path and asset id:
// slot 5 gives id 45 and "asset-5", which exposes carts that trade places.
Cart richCart (int slot)
{
    Cart cart;
    cart.id = 40 + slot;
    cart.bankId = 7;
    cart.slot = slot;
    // fromUTF8 is needed because a plain char literal is taken by juce::String as ASCII. The
    // accented letter makes the round trip cover non-ASCII text.
    cart.name = juce::String::fromUTF8 ("Cue \xc3\xa9 ") + juce::String (slot);
    cart.filePath = "/media/Cue " + juce::String (slot) + ".wav";
    cart.mediaAssetId = "asset-" + juce::String (slot);
    cart.gainDb = -3.5f;
    cart.fadeInMs = 20;
    cart.fadeOutMs = 400;
    // The six numbers are three pairs of state and override, for play mode, behaviour and
    // concurrency. Here they are written as "override"/"toggle", "override"/"looped" and
    // "override"/"single".
    cart.playback = { 1, 2, 1, 1, 1, 1 };
    cart.exclGroup = 3;
    cart.colour = 0xFF112233u;
    cart.nameFontSize = 18;
    cart.hotkey = "F5";
    cart.midiNote = 60;
    cart.midiChannel = 2;
    cart.notes = "line one\nline two";
    cart.followAction = 1;
    cart.trimStartMs = 100;
    cart.trimEndMs = 9000;
    cart.routingMode = 3; // carried as stored, not folded
    cart.outputBus = 4;
    cart.cueToHeadphones = true;
    cart.role = 2;
    cart.normalisationEnabled = false;
    // The analysis results are filled in although the codec does not carry them, so the round trip
    // can show that they come back unset.
    cart.analysisValid = true;
    cart.lufsDb = -14.0f;
    cart.peakDb = -1.0f;
    return cart;
}
} // namespace

// Encodes a full Bank with three carts, checks the key order and a sample of values in the text
// form, then decodes into a Bank that already has an identity and compares whole objects. A new
// carried field has to be added to the key lists here as well as to the codec.
TEST (BankJsonCodec, WritesTheKeysInOrderAndRoundTripsEveryCarriedField)
{
    Bank bank;
    bank.id = 7;
    bank.index = 3;
    // The colon and the quotes force the writer to escape the name and the parser to undo it.
    bank.name = "Drums: \"live\"";
    bank.colour = 0x80E23B36u;
    bank.gridRows = 3;
    bank.gridCols = 5;
    bank.autoColourMode = 2;
    bank.autoColourIdx = 9;
    bank.defaultRoutingMode = 1;
    bank.defaultOutputBus = 2;
    bank.defaultCueToHeadphones = true;
    bank.cartDefaults = { 1, 2, 1, 1, 1, 1 };
    bank.midiNote = 36;
    bank.midiChannel = 10;
    bank.keyboardKey = 65;
    bank.stableBankId = "stable-1";
    bank.bankFingerprint = "bankfp2:abc";
    // Neither this nor the fingerprint time has a key in the list below; they are set to show that
    // they stay behind.
    bank.sourcePackageId = "old-package";
    bank.lastFingerprintedAt = "2026-01-01";

    // The carts are handed over as 5, null, 0, 2, so the encoder has to skip the null pointer and
    // sort by slot to give 0, 2, 5.
    const auto c5 = richCart (5), c0 = richCart (0), c2 = richCart (2);
    const std::vector<const Cart*> given { &c5, nullptr, &c0, &c2 };
    const auto json = encodeBankJson (bank, given);
    EXPECT_EQ (given[0], &c5) << "the caller's list is not reordered";

    // Through the text form, as the packages carry it.
    const auto parsed = parseCodecJson (PackageJson::toText (json));
    // Joining the keys into one string makes a missing, extra or moved key fail alike.
    EXPECT_EQ (test::keysOf (parsed).joinIntoString (","),
               "version,name,colour,grid_rows,grid_cols,default_routing_mode,default_output_bus,default_cue_to_hp,"
               "auto_colour_mode,auto_colour_idx,midi_note,midi_channel,keyboard_key,cart_play_mode_state,"
               "cart_play_mode_override,cart_behavior_state,cart_behavior_override,cart_concurrency_state,"
               "cart_concurrency_override,bank_fingerprint,source_stable_bank_id,carts");
    const auto* written = parsed["carts"].getArray();
    // getArray gives null when the value is not an array, so the test has to stop here before the
    // pointer is used.
    ASSERT_NE (written, nullptr);
    ASSERT_EQ (written->size(), 3);
    EXPECT_EQ (test::keysOf ((*written)[0]).joinIntoString (","),
               "slot,name,file_path,media_asset_id,gain_db,fade_in_ms,fade_out_ms,excl_group,colour,name_font_size,"
               "hotkey,midi_note,midi_channel,notes,follow_action,trim_start_ms,trim_end_ms,output_bus,role,"
               "routing_mode,cue_to_hp,normalisation,pb_play_mode_state,pb_play_mode_override,pb_behavior_state,"
               "pb_behavior_override,pb_concurrency_state,pb_concurrency_override");
    EXPECT_EQ ((int) (*written)[0]["slot"], 0);
    EXPECT_EQ ((int) (*written)[1]["slot"], 2);
    EXPECT_EQ ((int) (*written)[2]["slot"], 5);
    EXPECT_EQ (parsed["cart_play_mode_override"].toString(), "toggle");
    EXPECT_EQ (parsed["source_stable_bank_id"].toString(), "stable-1");
    EXPECT_EQ ((*written)[0]["pb_play_mode_state"].toString(), "override");
    EXPECT_EQ ((*written)[0]["pb_behavior_override"].toString(), "looped");
    EXPECT_EQ ((*written)[0]["pb_concurrency_override"].toString(), "single");
    // Loudness is measured data and is left out of the JSON even though the cart has a valid
    // analysis.
    EXPECT_FALSE ((*written)[0].hasProperty ("lufs"));

    Bank back;
    // The decode target starts with an id, index and stable id of its own. The decoder must leave
    // all three alone, since the JSON describes a Bank's content and not its place in the
    // receiving Set.
    back.id = 99;
    back.index = 12;
    back.stableBankId = "kept";
    std::vector<Cart> carts;
    ASSERT_TRUE (decodeBankJson (parsed, back, carts));

    // The expectation starts from the source Bank and replaces just the members that are not
    // carried, so any other difference fails the comparison. The Bank fingerprint is not replaced,
    // which means it has to survive the trip.
    auto expectedBank = bank;
    expectedBank.id = 99;
    expectedBank.index = 12;
    expectedBank.stableBankId = "kept"; // never taken from "source_stable_bank_id"
    // Copying this member and the next from the result takes them out of the comparison; the
    // package id gets a check of its own below.
    expectedBank.sourcePackageId = back.sourcePackageId;
    expectedBank.lastFingerprintedAt = back.lastFingerprintedAt;
    EXPECT_EQ (back, expectedBank);
    EXPECT_TRUE (back.sourcePackageId.isEmpty());

    ASSERT_EQ (carts.size(), 3u);
    for (size_t i = 0; i < carts.size(); ++i)
    {
        auto expected = richCart (std::array<int, 3> { 0, 2, 5 }[i]);
        // Decoded carts carry -1 for both ids, because ids belong to the receiving Set and are
        // handed out when the content is committed.
        expected.id = -1;
        expected.bankId = -1;
        expected.analysisValid = false;
        expected.lufsDb = Cart::lufsUnset;
        expected.peakDb = 0.0f;
        EXPECT_EQ (carts[i], expected) << "cart " << i;
    }
}

// Colours are written as unsigned decimals and read from either the signed or the unsigned form of
// the same 32 bits. The top byte makes typical colours larger than a signed int can hold, so
// treating them like the other integers would refuse them.
TEST (BankJsonCodec, ColoursKeepTheirLow32Bits)
{
    Bank bank;
    bank.colour = 0xFFE23B36u;
    Cart cart;
    cart.colour = 0xFF000001u;
    const auto text = PackageJson::toText (encodeBankJson (bank, { &cart }));
    // 0xFFE23B36 is 4293016374 when unsigned; a writer that went through a signed int would give
    // -1950922 instead.
    EXPECT_TRUE (text.contains ("\"colour\": 4293016374")) << text;
    EXPECT_TRUE (text.contains ("\"colour\": 4278190081")) << text;

    struct Case
    {
        const char* written;
        uint32_t read;
    };
    // A negative number stands for itself plus 4294967296, so -1950922 reads as 4293016374, which
    // is 0xFFE23B36. The form 255.0 counts as whole because its fraction is zero.
    for (const auto& c : { Case { "4293016374", 0xFFE23B36u }, Case { "-1950922", 0xFFE23B36u },
                           Case { "4294967295", 0xFFFFFFFFu }, Case { "-2147483648", 0x80000000u },
                           Case { "255.0", 255u } })
    {
        Bank decoded;
        std::vector<Cart> carts;
        // The same number goes into the Bank and into a cart, as each has a colour member to be
        // read.
        const juce::String json = juce::String ("{\"colour\": ") + c.written + ", \"carts\": [{\"colour\": " + c.written
                                  + "}]}";
        ASSERT_TRUE (decodeBankJson (parseCodecJson (json), decoded, carts));
        EXPECT_EQ (decoded.colour, c.read) << c.written;
        ASSERT_EQ (carts.size(), 1u);
        EXPECT_EQ (carts[0].colour, c.read) << c.written;
    }
}

// The Bank is filled with other values first, so a decoder that merely skipped absent keys would
// leave "Before" or 8 rows behind and fail. An absent key resets its member to the default.
TEST (BankJsonCodec, AbsentKeysGiveTheirDefaults)
{
    Bank bank;
    bank.name = "Before";
    bank.colour = 0xFF123456u;
    bank.gridRows = 8;
    bank.midiNote = 12;
    bank.bankFingerprint = "old";
    std::vector<Cart> carts;
    // The slots stand as 4 and then 1, and the checks below find them in that order: sorting is
    // done by the encoder, not the decoder.
    ASSERT_TRUE (decodeBankJson (parseCodecJson ("{\"carts\": [{\"slot\": 4}, {\"slot\": 1, \"normalisation\": null}]}"),
                                 bank, carts));
    EXPECT_EQ (bank.name, "");
    EXPECT_EQ (bank.colour, 0u);
    EXPECT_EQ (bank.gridRows, 4);
    EXPECT_EQ (bank.gridCols, 6);
    // The default is not the value that odd input gets: an absent key gives 1, while a present 2
    // is folded to 0 in FoldsAndClamps.
    EXPECT_EQ (bank.defaultRoutingMode, 1) << "an absent routing mode reads as override";
    EXPECT_EQ (bank.autoColourMode, 1);
    EXPECT_EQ (bank.midiNote, -1);
    EXPECT_EQ (bank.bankFingerprint, "");
    EXPECT_EQ (bank.cartDefaults, BankCartSettings {});

    ASSERT_EQ (carts.size(), 2u);
    const auto& onlySlot = carts[0];
    EXPECT_EQ (onlySlot.slot, 4);
    EXPECT_EQ (onlySlot.fadeOutMs, 250);
    EXPECT_EQ (onlySlot.trimEndMs, -1);
    EXPECT_EQ (onlySlot.midiNote, -1);
    EXPECT_TRUE (onlySlot.normalisationEnabled);
    EXPECT_EQ (onlySlot.colour, 0u);
    EXPECT_EQ (onlySlot.playback, BankCartSettings {});
    EXPECT_EQ (onlySlot.lufsDb, Cart::lufsUnset);
    EXPECT_FALSE (onlySlot.analysisValid);

    // A flag present with null reads as false, not as its default.
    EXPECT_FALSE (carts[1].normalisationEnabled);
}

// An integer member that is not a whole number in range refuses the whole
// object with its value as written; JUCE's conversion would have read
// 4294967297 as slot 1 and "seven" as slot 0. A member with a range of its
// own (a fade, a trim, the grid) takes any whole number into that range, as
// the Set file reader does, and refuses only what is no whole number.
TEST (BankJsonCodec, IntegersAreReadStrictlyAndRefusalsQuoteTheValue)
{
    const juce::String range = ", which is not a whole number from -2147483648 to 2147483647.";
    const juce::String whole = ", which is not a whole number.";
    // A refusal names the pad by its name or, when it has none, by its position counted from 1, so
    // the second entry becomes "Cue pad number 2". Strings are quoted back with their quotes,
    // numbers as they were written, and an array as "a list". Colours have a wider range in the
    // message because both their signed and unsigned forms are accepted.
    const struct
    {
        const char* json;
        juce::String refusal;
    } cases[] = {
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"Intro\", \"slot\": 4294967297}]}",
          "Cue pad \"Intro\" of Bank \"Hits\" gives \"slot\" as 4294967297" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"Intro\", \"slot\": \"seven\"}]}",
          "Cue pad \"Intro\" of Bank \"Hits\" gives \"slot\" as \"seven\"" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"slot\": 0}, {\"slot\": \"7\"}]}",
          "Cue pad number 2 of Bank \"Hits\" gives \"slot\" as \"7\"" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"slot\": 2.5}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"slot\" as 2.5" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"fade_out_ms\": null}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"fade_out_ms\" as null" + whole },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"trim_end_ms\": 2.5}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"trim_end_ms\" as 2.5" + whole },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"excl_group\": -2147483649}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"excl_group\" as -2147483649" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"midi_note\": [60]}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"midi_note\" as a list" + range },
        { "{\"name\": \"Hits\", \"carts\": [{\"name\": \"A\", \"colour\": 4294967296}]}",
          "Cue pad \"A\" of Bank \"Hits\" gives \"colour\" as 4294967296, which is not a whole number from "
          "-2147483648 to 4294967295." },
        { "{\"name\": \"Hits\", \"grid_rows\": \"5\"}", "Bank \"Hits\" gives \"grid_rows\" as \"5\"" + whole },
        { "{\"name\": \"Hits\", \"default_routing_mode\": true}",
          "Bank \"Hits\" gives \"default_routing_mode\" as true" + range },
        { "{\"name\": \"Hits\", \"colour\": \"255\"}",
          "Bank \"Hits\" gives \"colour\" as \"255\", which is not a whole number from -2147483648 to 4294967295." },
        { "{\"name\": \"Hits\", \"keyboard_key\": 2147483648}",
          "Bank \"Hits\" gives \"keyboard_key\" as 2147483648" + range },
    };
    for (const auto& c : cases)
    {
        Bank bank;
        // The bad members come after a valid "name" of "Hits", so finding "Keep" afterwards shows
        // that nothing is stored until the whole object has been read. The one cart already in the
        // list must likewise remain alone.
        bank.name = "Keep";
        std::vector<Cart> carts (1);
        juce::String refusal;
        EXPECT_FALSE (decodeBankJson (parseCodecJson (c.json), bank, carts, &refusal)) << c.json;
        EXPECT_EQ (refusal, c.refusal) << c.json;
        EXPECT_EQ (bank.name, "Keep") << "a refused object changes nothing";
        EXPECT_EQ (carts.size(), 1u);
    }

    // The edges of the ranges, and a whole number written with a fraction or exponent.
    Bank bank;
    std::vector<Cart> carts;
    juce::String refusal;
    // Both ends of the int range are accepted, and 20.0 and 1e3 count as the whole numbers 20 and
    // 1000. Slot 2147483647 passes as well, since the decoder does not compare slots with the
    // grid.
    ASSERT_TRUE (decodeBankJson (parseCodecJson ("{\"midi_note\": -2147483648, \"carts\": [{\"slot\": 2147483647, "
                                                 "\"fade_in_ms\": 20.0, \"fade_out_ms\": 1e3}]}"),
                                 bank, carts, &refusal))
        << refusal;
    EXPECT_TRUE (refusal.isEmpty());
    EXPECT_EQ (bank.midiNote, std::numeric_limits<int32_t>::min());
    ASSERT_EQ (carts.size(), 1u);
    EXPECT_EQ (carts[0].slot, std::numeric_limits<int32_t>::max());
    EXPECT_EQ (carts[0].fadeInMs, 20);
    EXPECT_EQ (carts[0].fadeOutMs, 1000);
}

// Members with a narrower range do not refuse an odd whole number but bring it into that range, on
// reading and, for font size and routing, on writing too.
TEST (BankJsonCodec, FoldsAndClamps)
{
    struct Case
    {
        const char* json;
        int rows, routing, autoColour, fontSize;
    };
    // Rows of 0 and -4 both become 1, and font sizes of 99 and -3 go to the nearest bounds, 48 and
    // 0. The auto colour mode works differently: 9 and -1 both fall back to 1, its default, rather
    // than to the nearest bound. Routing 2 becomes 0, and the last case shows that values in range
    // pass unchanged.
    for (const auto& c : { Case { "\"grid_rows\": 0, \"default_routing_mode\": 2, \"auto_colour_mode\": 9, "
                                  "\"carts\": [{\"name_font_size\": 99}]",
                                  1, 0, 1, 48 },
                           Case { "\"grid_rows\": -4, \"default_routing_mode\": 0, \"auto_colour_mode\": -1, "
                                  "\"carts\": [{\"name_font_size\": -3}]",
                                  1, 0, 1, 0 },
                           Case { "\"grid_rows\": 7, \"default_routing_mode\": 1, \"auto_colour_mode\": 3, "
                                  "\"carts\": [{\"name_font_size\": 48}]",
                                  7, 1, 3, 48 } })
    {
        Bank bank;
        std::vector<Cart> carts;
        ASSERT_TRUE (decodeBankJson (parseCodecJson (juce::String ("{") + c.json + "}"), bank, carts));
        EXPECT_EQ (bank.gridRows, c.rows) << c.json;
        EXPECT_EQ (bank.defaultRoutingMode, c.routing) << c.json;
        EXPECT_EQ (bank.autoColourMode, c.autoColour) << c.json;
        ASSERT_EQ (carts.size(), 1u);
        EXPECT_EQ (carts[0].nameFontSize, c.fontSize) << c.json;
    }

    // A grid past the program's limits (its product would overflow an int)
    // is clamped to the largest grid there is.
    {
        Bank bank;
        std::vector<Cart> carts;
        ASSERT_TRUE (decodeBankJson (parseCodecJson ("{\"grid_rows\": 2000000000, \"grid_cols\": 65536}"), bank, carts));
        EXPECT_EQ (bank.gridRows, Bank::maxGridRows);
        EXPECT_EQ (bank.gridCols, Bank::maxGridCols);
    }

    // Writing clamps the font size and folds the Bank's routing to 0 or 1.
    Bank bank;
    bank.defaultRoutingMode = 2;
    Cart big, negative;
    big.nameFontSize = 60;
    // Slot 1 puts this cart after the other in the sorted output, which the indices 0 and 1 below
    // rely on.
    negative.slot = 1;
    negative.nameFontSize = -3;
    const auto json = encodeBankJson (bank, { &big, &negative });
    EXPECT_EQ ((int) json["default_routing_mode"], 0);
    EXPECT_EQ ((int) json["carts"][0]["name_font_size"], 48);
    EXPECT_EQ ((int) json["carts"][1]["name_font_size"], 0);
}

// Play settings are matched as exact text, and an unknown text reads as the first form instead of
// refusing the object, unlike a bad integer.
TEST (BankJsonCodec, PlayTextsAreExactAndCaseSensitive)
{
    struct Case
    {
        const char* state;
        const char* mode;
        const char* behavior;
        const char* concurrency;
        BankCartSettings read;
    };
    // Each text is judged by itself. In the last case the trailing space makes the state unknown,
    // so it reads as 0, yet "toggle" beside it still reads as 2. Capital letters and unknown words
    // such as "hold" give the defaults.
    for (const auto& c : { Case { "override", "piano", "looped", "single", { 1, 1, 1, 1, 1, 1 } },
                           Case { "Override", "Toggle", "Looped", "Single", {} },
                           Case { "inherit", "hold", "normal", "multi", {} },
                           Case { "override ", "toggle", " looped", "", { 0, 2, 0, 0, 0, 0 } } })
    {
        const auto object = juce::String ("{\"carts\": [{\"pb_play_mode_state\": \"") + c.state
                            + "\", \"pb_play_mode_override\": \"" + c.mode + "\", \"pb_behavior_state\": \"" + c.state
                            + "\", \"pb_behavior_override\": \"" + c.behavior + "\", \"pb_concurrency_state\": \""
                            + c.state + "\", \"pb_concurrency_override\": \"" + c.concurrency + "\"}]}";
        Bank bank;
        std::vector<Cart> carts;
        ASSERT_TRUE (decodeBankJson (parseCodecJson (object), bank, carts));
        ASSERT_EQ (carts.size(), 1u);
        EXPECT_EQ (carts[0].playback, c.read) << object;
    }

    // Values other than the named ones write the first form.
    Bank bank;
    // States of 2 and -1 write "inherit", the mode 7 writes "restart" and the behaviour 2 writes
    // "normal"; the 1 and the 0 at the end are named values and write "override" and "multi".
    bank.cartDefaults = { 2, 7, -1, 2, 1, 0 };
    const auto json = encodeBankJson (bank, {});
    EXPECT_EQ (json["cart_play_mode_state"].toString(), "inherit");
    EXPECT_EQ (json["cart_play_mode_override"].toString(), "restart");
    EXPECT_EQ (json["cart_behavior_state"].toString(), "inherit");
    EXPECT_EQ (json["cart_behavior_override"].toString(), "normal");
    EXPECT_EQ (json["cart_concurrency_state"].toString(), "override");
    EXPECT_EQ (json["cart_concurrency_override"].toString(), "multi");
}

// A Bank without carts still writes an empty list. On reading, a "carts" value of the wrong type
// counts as no carts, while a wrong type at the top level makes decoding fail.
TEST (BankJsonCodec, CartListsAndNonObjects)
{
    Bank bank;
    std::vector<Cart> carts;
    const auto empty = encodeBankJson (bank, {});
    ASSERT_NE (empty["carts"].getArray(), nullptr);
    EXPECT_TRUE (empty["carts"].getArray()->isEmpty());
    EXPECT_TRUE (PackageJson::toText (empty).endsWith ("\"carts\": []}"));
    EXPECT_TRUE (decodeBankJson (empty, bank, carts));
    EXPECT_TRUE (carts.empty());

    for (const auto* cartsValue : { "{\"slot\": 1}", "\"text\"", "3" })
    {
        EXPECT_TRUE (decodeBankJson (parseCodecJson (juce::String ("{\"carts\": ") + cartsValue + "}"), bank, carts));
        EXPECT_TRUE (carts.empty()) << cartsValue;
    }
    // Entries that are not objects are skipped without a refusal, so of the four given here just
    // the one with slot 9 arrives.
    ASSERT_TRUE (decodeBankJson (parseCodecJson ("{\"carts\": [1, \"x\", [2], {\"slot\": 9}]}"), bank, carts));
    ASSERT_EQ (carts.size(), 1u);
    EXPECT_EQ (carts[0].slot, 9);

    // Decoding appends to what the list holds; a non-object changes nothing.
    Bank untouched;
    untouched.name = "Keep";
    // The list still holds the cart from the decode above, so a size of 1 shows that a failed
    // decode neither adds to it nor clears it.
    for (const auto& notAnObject : { parseCodecJson ("[{\"slot\": 1}]"), juce::var ("bank"), juce::var(), juce::var (12) })
    {
        EXPECT_FALSE (decodeBankJson (notAnObject, untouched, carts)) << notAnObject.toString();
        EXPECT_EQ (untouched.name, "Keep");
        EXPECT_EQ (carts.size(), 1u);
    }
}

// The float is widened to a double for the JSON, so 0.1f appears with the digits of its nearest
// float and not as 0.1. Fifteen digits are more than a float needs, so narrowing the number on
// reading gives back exactly 0.1f.
TEST (BankJsonCodec, GainTravelsInSinglePrecision)
{
    Bank bank;
    Cart cart;
    cart.gainDb = 0.1f;
    const auto text = PackageJson::toText (encodeBankJson (bank, { &cart }));
    EXPECT_TRUE (text.contains ("\"gain_db\": 0.100000001490116")) << text;
    std::vector<Cart> carts;
    ASSERT_TRUE (decodeBankJson (parseCodecJson (text), bank, carts));
    ASSERT_EQ (carts.size(), 1u);
    EXPECT_EQ (carts[0].gainDb, 0.1f);
}

// describeMisplacedCart returns an empty string when each cart has a slot of its own inside the
// grid, and otherwise a sentence naming the pads concerned. With 2 x 3 cells the slots run from 0
// to 5, so 5 passes while 6 and -1 do not.
TEST (BankJsonCodec, EveryCartNeedsASlotOfItsOwnInsideTheGrid)
{
    Bank bank;
    bank.name = "Hits";
    bank.gridRows = 2;
    bank.gridCols = 3;
    const auto cart = [] (const char* name, int slot)
    {
        Cart c;
        c.name = name;
        c.slot = slot;
        return c;
    };
    const struct
    {
        std::vector<Cart> carts;
        juce::String problem;
    } cases[] = {
        { { cart ("A", 0), cart ("B", 5) }, {} },
        { {}, {} },
        { { cart ("A", 1), cart ("B", 1) }, "Cue pads \"A\" and \"B\" of Bank \"Hits\" are both in slot 1." },
        { { cart ("A", 6) }, "Cue pad \"A\" of Bank \"Hits\" is in slot 6, outside the Bank's 2 x 3 grid." },
        { { cart ("A", -1) }, "Cue pad \"A\" of Bank \"Hits\" is in slot -1, outside the Bank's 2 x 3 grid." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeMisplacedCart (bank, c.carts), c.problem);
}

/*
 * Checks how a list of buttons becomes a Bank: numbers turn into grid places, a button turns into
 * a Cart, and a plan list ties the two together. Input is built in memory, so no audio file or
 * library is needed. A placement or a plan entry refers to its button by position in the input
 * list, not by button number.
 */
#include "packages/RurStingerBankLayout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace plinova;

namespace
{
RurStingerButton rurButton (int32_t number)
{
    RurStingerButton b;
    b.number = number;
    b.fileText = "a.wav";
    b.caption = "Cue " + juce::String (number);
    return b;
}
} // namespace

TEST (RurStingerBankLayout, NumbersFillTheTopAndBottomHalves)
{
    struct Case { int32_t number; int row; int column; bool surplus; };
    // Numbers 0 to 35 fill rows 0 to 3, nine to a row: 35 is row 35 / 9 = 3, column 35 % 9 = 8.
    // Numbers 576 to 611 fill rows 4 to 7 the same way: 611 - 576 = 35, hence row 4 + 3 = 7,
    // column 8. The cases sit on both sides of these edges.
    const std::vector<Case> cases {
        { 0, 0, 0, false }, { 8, 0, 8, false }, { 9, 1, 0, false }, { 35, 3, 8, false },
        { 36, -1, -1, true }, { 575, -1, -1, true }, { 576, 4, 0, false }, { 611, 7, 8, false },
        { 612, -1, -1, true }, { 2147483647, -1, -1, true },
    };
    // The negative number goes first, so a case's list position is k + 1 and an index mixed up
    // with a case number would show.
    std::vector<RurStingerButton> buttons { rurButton (-4) };
    for (const auto& c : cases)
        buttons.push_back (rurButton (c.number));

    const auto layout = layoutRurStingerButtons (buttons);
    EXPECT_EQ (layout.rows, 8);
    EXPECT_EQ (layout.columns, 9);

    size_t placed = 0;
    std::vector<int> surplus;
    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE (cases[k].number);
        const int index = static_cast<int> (k) + 1;
        if (cases[k].surplus)
        {
            surplus.push_back (index);
            continue;
        }
        ASSERT_LT (placed, layout.placements.size());
        const auto& p = layout.placements[placed++];
        EXPECT_EQ (p.buttonIndex, index);
        EXPECT_EQ (p.row, cases[k].row);
        EXPECT_EQ (p.column, cases[k].column);
    }
    EXPECT_EQ (placed, layout.placements.size());
    EXPECT_EQ (layout.surplus, surplus); // the negative number is in neither list
}

TEST (RurStingerBankLayout, CartTakesColourTrimsAndLoop)
{
    struct Case { int32_t color; uint32_t colour; };
    // The button's colour holds red in its lowest byte, so 255 becomes opaque red. 0x7F123456
    // gives red 0x56, green 0x34 and blue 0x12, and its top byte gives way to full alpha. A
    // negative value leaves the Cart's default.
    for (const auto& c : std::vector<Case> { { 255, 0xFFFF0000u }, { 16711680, 0xFF0000FFu }, { 65280, 0xFF00FF00u },
                                              { 0x7F123456, 0xFF563412u }, { 0, 0xFF000000u },
                                              { -1, Cart::defaultColour }, { -5, Cart::defaultColour } })
    {
        auto b = rurButton (1);
        b.color = c.color;
        EXPECT_EQ (makeCartFromRurButton (b, 0, "id", "/f.wav", 0).colour, c.colour) << c.color;
    }

    auto b = rurButton (1);
    // A negative start is no trim: the comparison below expects trimStartMs to keep its default.
    b.startposition = -500;
    b.loopaudio = true;
    const auto cart = makeCartFromRurButton (b, 17, "asset-1", "/lib/a.wav", 0);
    Cart expected;
    expected.slot = 17;
    expected.name = "Cue 1";
    expected.mediaAssetId = "asset-1";
    expected.filePath = "/lib/a.wav";
    expected.playback.behaviorState = SettingState::override;
    expected.playback.behaviorOverride = CartBehavior::looped;
    EXPECT_EQ (cart, expected); // every other field keeps the Cart's default

    b.startposition = 1200;
    b.endposition = 5000;
    const auto trimmed = makeCartFromRurButton (b, 0, "id", "/f.wav", 0);
    EXPECT_EQ (trimmed.trimStartMs, 1200);
    EXPECT_EQ (trimmed.trimEndMs, 5000);

    // A negative end is the end of the file, as a Set file keeps it.
    b.endposition = -5000;
    EXPECT_EQ (makeCartFromRurButton (b, 0, "id", "/f.wav", 0).trimEndMs, -1);
}

TEST (RurStingerBankLayout, ConcurrencyFollowsThePlayableLength)
{
    struct Case { int32_t start; int32_t end; int64_t duration; int32_t state; int32_t value; };
    // The playable length is end minus start in milliseconds: up to 3000 gives multi, from 3001
    // single. An end of 0 or below means the end of the file, so start 8000 in a file of 10000
    // leaves 2000. When the length is unknown or not above 0, as for 6000 to 4000, the state stays
    // inherit. A start of -500 must not count as 500, which would turn 3400 into 2900 and multi.
    const std::vector<Case> cases {
        { 0, 0, 2500, SettingState::override, CartConcurrency::multi },
        { 8000, -1, 10000, SettingState::override, CartConcurrency::multi },
        { 0, 20000, 0, SettingState::override, CartConcurrency::single },
        { 0, -1, 0, SettingState::inherit, CartConcurrency::multi },
        { 0, 9000, 4000, SettingState::override, CartConcurrency::single },
        { 0, 3000, 0, SettingState::override, CartConcurrency::multi },
        { 0, 3001, 0, SettingState::override, CartConcurrency::single },
        { 5000, -1, 5000, SettingState::inherit, CartConcurrency::multi },
        { 6000, 4000, 0, SettingState::inherit, CartConcurrency::multi },
        { -500, 3400, 0, SettingState::override, CartConcurrency::single },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.end) + " " + juce::String (c.duration));
        auto b = rurButton (1);
        b.startposition = c.start;
        b.endposition = c.end;
        const auto cart = makeCartFromRurButton (b, 0, "id", "/f.wav", c.duration);
        EXPECT_EQ (cart.playback.concurrencyState, c.state);
        EXPECT_EQ (cart.playback.concurrencyOverride, c.value);
    }
}

TEST (RurStingerBankLayout, BankFromPlanKeepsPlanOrderAndSkipsBadIndices)
{
    const std::vector<RurStingerButton> buttons { rurButton (0), rurButton (576) };
    // The first field indexes buttons, the second is the slot: 36 is row 4, column 0 of a grid
    // nine wide, where number 576 belongs. Indices 2 and -1 lie outside the two buttons and yield
    // no cart.
    const std::vector<RurStingerCartPlan> plans {
        { 1, 36, "b", "/lib/b.wav", 1000 },
        { 2, 5, "x", "/lib/x.wav", 0 },
        { -1, 6, "y", "/lib/y.wav", 0 },
        { 0, 0, "a", "/lib/a.wav", 0 },
    };
    const auto build = makeBankFromRurPlan ("Morning Show", 8, 9, buttons, plans);
    Bank expected;
    expected.name = "Morning Show";
    expected.gridRows = 8;
    expected.gridCols = 9;
    EXPECT_EQ (build.bank, expected);
    ASSERT_EQ (build.carts.size(), 2u);
    EXPECT_EQ (build.carts[0].name, "Cue 576");
    EXPECT_EQ (build.carts[0].slot, 36);
    EXPECT_EQ (build.carts[0].mediaAssetId, "b");
    EXPECT_EQ (build.carts[1].name, "Cue 0");
    EXPECT_EQ (build.carts[1].filePath, "/lib/a.wav");

    // Grid sizes below 1 are raised to 1.
    const auto tiny = makeBankFromRurPlan ("x", 0, -3, buttons, {});
    EXPECT_EQ (tiny.bank.gridRows, 1);
    EXPECT_EQ (tiny.bank.gridCols, 1);
    EXPECT_TRUE (tiny.carts.empty());
}

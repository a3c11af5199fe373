/*
 * Checks how pads get their colours and how whole banks are recoloured, filled and cleared. The
 * pure colour functions are tested against palette entries and brightness, the bank functions on a
 * SetModel prepared by fillSlots. Recolouring and filling share the bank's autoColourIdx, which
 * says where the next run of colours goes on.
 */
#include "model/SetModel.h"
#include "settings/AutoColour.h"
#include "settings/BankScaffold.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// A Set whose first Bank has the given grid and carts in the given slots.
void fillSlots (SetModel& model, int rows, int cols, std::initializer_list<int> slots)
{
    auto* bank = model.findBank (0);
    bank->gridRows = rows;
    bank->gridCols = cols;
    for (const int slot : slots)
        model.getOrCreateCart (0, slot)->filePath = "/audio/" + juce::String (slot) + ".wav";
}

// The slot must hold a cart, as the result of findCart is dereferenced unchecked.
juce::uint32 colourAt (const SetModel& model, int slot)
{
    return model.findCart (0, slot)->colour;
}
} // namespace

TEST (AutoColour, PaletteCycleSpreadsColumnsOverThePaletteAndWalksLargerGrids)
{
    struct Case { int slot, rows, cols; size_t entry; };
    // Pads count down the columns. The 24-pad grid spreads its pads over the 48 entries; larger
    // ones take the count modulo 48. Slot 8 with 8 columns is row 1, column 0, hence entry 1.
    const Case cases[] {
        { 8, 4, 6, 18 },  // row 1, column 2: (1 + 4 x 2) x 48 / 24
        { 8, 9, 8, 1 },   // 72 pads, row 1 column 0: 1 mod 48
        { 0, 4, 6, 0 },
        { 99, 10, 10, 3 }, // clamped to slot 99: column 9, row 9 -> 99 mod 48
        { 5, 0, 6, 40 },  // 0 rows count as 1: m = 5, 5 x 48 / 6
    };
    for (const auto& c : cases)
        EXPECT_EQ (pickAutoColourForPad (c.slot, c.rows, c.cols), padPaletteColours[c.entry]) << c.slot << " " << c.rows << "x" << c.cols;
}

TEST (AutoColour, ShadesRunFromDarkToBrightAndWrapEveryEight)
{
    const juce::uint32 base = 0xFF3498DB;
    const auto darkest = juce::Colour (bankShadeColour (base, 0));
    const auto brightest = juce::Colour (bankShadeColour (base, 7));
    EXPECT_NEAR (darkest.getBrightness(), 0.12f, 0.01f);
    EXPECT_NEAR (brightest.getBrightness(), 1.0f, 0.01f);
    EXPECT_LT (brightest.getSaturation(), darkest.getSaturation());
    EXPECT_NEAR (brightest.getHue(), juce::Colour (base).getHue(), 0.01f);
    // The index wraps both ways. In C++ -1 % 8 is -1, so a plain remainder would not be enough for
    // the second case.
    EXPECT_EQ (bankShadeColour (base, 8), bankShadeColour (base, 0));
    EXPECT_EQ (bankShadeColour (base, -1), bankShadeColour (base, 7));
    EXPECT_EQ (juce::Colour (bankShadeColour (base, 3)).getAlpha(), 0xFF);
}

TEST (BankScaffold, RecolourWithRainbowColoursAssignedPadsOnlyAndAdvancesTheIndex)
{
    SetModel model;
    fillSlots (model, 4, 6, { 0, 1, 5 });
    // A start value other than 0 shows that recolouring begins at the first colour again: three
    // pads end at 3, not at 10.
    model.findBank (0)->autoColourIdx = 7;
    ASSERT_TRUE (recolourBankPads (model, 0, 2, 0xFF000000));
    EXPECT_EQ (colourAt (model, 0), padRainbowColours[0]);
    EXPECT_EQ (colourAt (model, 1), padRainbowColours[1]);
    EXPECT_EQ (colourAt (model, 5), padRainbowColours[2]);
    EXPECT_EQ (model.findBank (0)->autoColourIdx, 3);

    // A fill goes on where the recolour stopped.
    const auto filled = fillEmptyBankPadsInModel (model, 0, 2, 0xFF000000);
    ASSERT_TRUE (filled.has_value());
    // 24 pads less the 3 already taken. Slot 2 is the first empty one and gets colour 3, the next
    // in line.
    EXPECT_EQ (*filled, 21);
    EXPECT_EQ (colourAt (model, 2), padRainbowColours[3]);
    EXPECT_EQ (model.findCart (0, 2)->name, "Placeholder");
    EXPECT_TRUE (model.findCart (0, 2)->filePath.isEmpty());
}

TEST (BankScaffold, RecolourModesOffShadesAndOutOfRange)
{
    SetModel model;
    fillSlots (model, 4, 6, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    ASSERT_TRUE (recolourBankPads (model, 0, 0, 0xFF123456));
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (colourAt (model, slot), 0xFF123456u);
    EXPECT_EQ (model.findBank (0)->autoColourIdx, 0);

    ASSERT_TRUE (recolourBankPads (model, 0, 3, 0xFF3498DB));
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (colourAt (model, slot), bankShadeColour (0xFF3498DB, slot % 8)) << slot;
    // Ten pads over eight shades leave the index at 10 mod 8 = 2.
    EXPECT_EQ (model.findBank (0)->autoColourIdx, 2);

    // Mode 7 gives the plain palette in slot order. Slot 1 gets entry 1, where
    // pickAutoColourForPad would give (0 + 4 x 1) x 48 / 24 = 8.
    ASSERT_TRUE (recolourBankPads (model, 0, 7, 0));
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (colourAt (model, slot), padPaletteColours[(size_t) slot]);
    EXPECT_FALSE (recolourBankPads (model, 9, 1, 0));
}

TEST (BankScaffold, FillCountsAndTextsAndLeavesCartsBeyondTheGrid)
{
    SetModel model;
    // Fifteen of sixteen pads, so a fill finds exactly slot 15 empty.
    fillSlots (model, 4, 4, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 });
    model.getOrCreateCart (0, 20)->colour = 0xFF010203; // left from a larger grid
    // The -1 keeps a missing bank, which returns no value, apart from a full bank, which returns
    // 0.
    EXPECT_EQ (fillEmptyBankPadsInModel (model, 0, 1, 0).value_or (-1), 1);
    EXPECT_EQ (filledPadsStatus (1), "Filled 1 empty pad");
    EXPECT_EQ (filledPadsStatus (3), "Filled 3 empty pads");
    EXPECT_EQ (fillEmptyBankPadsInModel (model, 0, 1, 0).value_or (-1), 0);
    EXPECT_FALSE (fillEmptyBankPadsInModel (model, 9, 1, 0).has_value());

    // Sixteen ids although the bank holds seventeen carts: slot 20 lies outside the 4 x 4 grid,
    // and clearing passes it over as well.
    EXPECT_EQ (bankPadCartIds (model, 0).size(), 16u);
    ASSERT_TRUE (clearBankPadsInModel (model, 0));
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_EQ (model.findCart (0, slot), nullptr);
    ASSERT_NE (model.findCart (0, 20), nullptr);
    EXPECT_EQ (model.findCart (0, 20)->colour, 0xFF010203u);
    EXPECT_EQ (clearBankQuestion ("Drums"), "Every cue in bank \"Drums\" will be removed. This can't be undone.");
}
} // namespace plinova

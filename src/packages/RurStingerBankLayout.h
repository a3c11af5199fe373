#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/RurStingerBankFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// Where one button of a bank file goes on the new Bank's grid.
struct RurStingerPlacement
{
    int buttonIndex = 0; // into the button list
    int row = 0;         // 0 .. 7
    int column = 0;      // 0 .. 8
};

// The buttons placed on the 8 x 9 grid of the new Bank. Numbers 0 to 35 fill
// rows 0 to 3, numbers 576 to 611 rows 4 to 7; every other number that is not
// negative is surplus. Both lists keep the order of the button list.
struct RurStingerGridLayout
{
    int rows = 8;
    int columns = 9;
    std::vector<RurStingerPlacement> placements;
    std::vector<int> surplus; // button indices that found no cell
};

// One Cart to build once the button's audio is in the media library.
struct RurStingerCartPlan
{
    int buttonIndex = 0;
    int32_t slot = 0;
    juce::String mediaAssetId;
    juce::String filePath;  // the playable file of the asset
    int64_t durationMs = 0; // 0 when the library holds none
};

// The new Bank and its Carts, in the order of the Cart plans.
struct RurStingerBankBuild
{
    Bank bank;
    std::vector<Cart> carts;
};

// A cue up to this long (after its trim start) may overlap others; a longer
// one stops the others when it starts.
inline constexpr int64_t rurStingerSingleAboveMs = 3000;

RurStingerGridLayout layoutRurStingerButtons (const std::vector<RurStingerButton>& buttons);

// A Cart with the Cart record's defaults, named by the button's caption, its
// Windows colour turned into ARGB, its trims (kept in range as a Set file
// keeps them), loop and concurrency taken from the button and the media's
// duration.
Cart makeCartFromRurButton (const RurStingerButton& button, int32_t slot, const juce::String& mediaAssetId,
                            const juce::String& filePath, int64_t durationMs);

// The Bank (default values, the given name and grid, each side at least 1)
// with a Cart for every plan whose button index lies in the button list.
RurStingerBankBuild makeBankFromRurPlan (const juce::String& bankName, int rows, int columns,
                                         const std::vector<RurStingerButton>& buttons,
                                         const std::vector<RurStingerCartPlan>& plans);
} // namespace plinova

/*
 * Turns the buttons of a parsed bank file into a grid layout, and later into a Bank with its
 * Carts. Layout runs first; its placements are the basis for Cart plans, which also carry each
 * asset's id, path and duration. Placements, surplus and plans refer to buttons by index, so the
 * button list must keep its order between the two steps.
 */
#include "packages/RurStingerBankLayout.h"

#include "model/SetValueRanges.h"

namespace plinova
{
RurStingerGridLayout layoutRurStingerButtons (const std::vector<RurStingerButton>& buttons)
{
    RurStingerGridLayout layout;
    for (int i = 0; i < static_cast<int> (buttons.size()); ++i)
    {
        const auto n = buttons[static_cast<size_t> (i)].number;
        int cell = -1;
        if (n < 0)
            continue;
        if (n <= 35)
            cell = n;
        else if (n >= 576 && n <= 611)
            cell = n - 540;
        if (cell < 0)
        {
            layout.surplus.push_back (i);
            continue;
        }
        // Number 35 is cell 35, so row 3, column 8; number 576 becomes cell 36, so row 4, column
        // 0.
        layout.placements.push_back ({ i, cell / layout.columns, cell % layout.columns });
    }
    return layout;
}

Cart makeCartFromRurButton (const RurStingerButton& button, int32_t slot, const juce::String& mediaAssetId,
                            const juce::String& filePath, int64_t durationMs)
{
    Cart cart;
    cart.slot = slot;
    cart.mediaAssetId = mediaAssetId;
    cart.filePath = filePath;
    cart.name = button.caption;

    if (button.color >= 0)
    {
        // Windows keeps colours as 0x00BBGGRR.
        const auto c = static_cast<uint32_t> (button.color);
        // The lowest byte is red: 0x000000FF becomes 0xFFFF0000, opaque red in ARGB.
        const uint32_t red = c & 0xFFu;
        const uint32_t green = (c >> 8) & 0xFFu;
        const uint32_t blue = (c >> 16) & 0xFFu;
        cart.colour = 0xFF000000u | (red << 16) | (green << 8) | blue;
    }

    // The trims as a Set file keeps them: a negative start is 0, a negative
    // end is the end of the file (-1).
    cart.trimStartMs = setValueRanges::milliseconds (button.startposition, 0);
    cart.trimEndMs = setValueRanges::milliseconds (button.endposition, -1);

    if (button.loopaudio)
    {
        cart.playback.behaviorState = SettingState::override;
        cart.playback.behaviorOverride = CartBehavior::looped;
    }

    // The end of what is heard is the end position when above 0, else the media's duration, and
    // never lies past a known duration. With end 10000, duration 8000 and start 6000, 2000 ms are
    // heard, so the Cart is multi.
    int64_t playable = button.endposition > 0 ? int64_t (button.endposition) : durationMs;
    if (durationMs > 0 && durationMs < playable)
        playable = durationMs;
    const int64_t heard = playable - cart.trimStartMs;
    // When neither an end nor a duration is known, the Cart keeps its default concurrency.
    if (playable > 0 && heard > 0)
    {
        cart.playback.concurrencyState = SettingState::override;
        cart.playback.concurrencyOverride = heard > rurStingerSingleAboveMs ? CartConcurrency::single
                                                                            : CartConcurrency::multi;
    }
    return cart;
}

RurStingerBankBuild makeBankFromRurPlan (const juce::String& bankName, int rows, int columns,
                                         const std::vector<RurStingerButton>& buttons,
                                         const std::vector<RurStingerCartPlan>& plans)
{
    RurStingerBankBuild build;
    build.bank.name = bankName;
    build.bank.gridRows = juce::jmax (1, rows);
    build.bank.gridCols = juce::jmax (1, columns);
    for (const auto& plan : plans)
    {
        // A plan with a bad index is skipped, so there may be fewer Carts than plans.
        if (plan.buttonIndex < 0 || plan.buttonIndex >= static_cast<int> (buttons.size()))
            continue;
        build.carts.push_back (makeCartFromRurButton (buttons[static_cast<size_t> (plan.buttonIndex)], plan.slot,
                                                      plan.mediaAssetId, plan.filePath, plan.durationMs));
    }
    return build;
}
} // namespace plinova

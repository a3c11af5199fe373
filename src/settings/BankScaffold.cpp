/*
 * Carries out whole-Bank operations on the pads of a SetModel: recolour, fill, list and clear.
 * They walk the slots of the grid that bankScaffoldPadCount() gives, and the Bank's autoColourIdx
 * carries the colour cycle from pad to pad and from one fill to the next. Recolouring and clearing
 * set it back to 0.
 */
#include "settings/BankScaffold.h"

#include "model/SetModel.h"
#include "settings/AutoColour.h"

#include <algorithm>

namespace plinova
{
int bankScaffoldPadCount (int rows, int cols) noexcept
{
    return std::max (rows, 1) * std::max (cols, 1);
}

bool recolourBankPads (SetModel& model, int bankPosition, int mode, juce::uint32 colour)
{
    auto* bank = model.findBank (bankPosition);
    if (bank == nullptr)
        return false;
    bank->autoColourIdx = 0;
    const int n = bankScaffoldPadCount (bank->gridRows, bank->gridCols);
    // Empty slots are skipped without moving the running index, so the cycle has no gaps between
    // assigned pads.
    for (int slot = 0; slot < n; ++slot)
        if (auto* cart = model.findCart (bankPosition, slot))
            cart->colour = autoColourForPad (mode, colour, slot, bank->gridRows, bank->gridCols, bank->autoColourIdx);
    return true;
}

std::optional<int> fillEmptyBankPadsInModel (SetModel& model, int bankPosition, int mode, juce::uint32 colour)
{
    // Without a Bank the result is nullopt, which a caller can tell from 0, a Bank with no empty
    // pad.
    if (model.findBank (bankPosition) == nullptr)
        return std::nullopt;
    int filled = 0;
    const auto* probe = model.findBank (bankPosition);
    const int n = bankScaffoldPadCount (probe->gridRows, probe->gridCols);
    // With mode 2, four pads, slots 0 and 2 taken and the index at 5, slot 1 gets rainbow colour
    // 5, slot 3 gets 6, the index ends at 7 and the result is 2.
    for (int slot = 0; slot < n; ++slot)
    {
        if (model.findCart (bankPosition, slot) != nullptr)
            continue;
        auto* cart = model.getOrCreateCart (bankPosition, slot);
        auto* bank = model.findBank (bankPosition); // the cart list grew; the Bank stays where it is
        if (cart == nullptr || bank == nullptr)
            break;
        cart->name = "Placeholder";
        cart->colour = autoColourForPad (mode, colour, slot, bank->gridRows, bank->gridCols, bank->autoColourIdx);
        ++filled;
    }
    return filled;
}

juce::String filledPadsStatus (int count)
{
    return "Filled " + juce::String (count) + " empty pad" + (count == 1 ? "" : "s");
}

std::vector<int> bankPadCartIds (const SetModel& model, int bankPosition)
{
    std::vector<int> ids;
    const auto* bank = model.findBank (bankPosition);
    if (bank == nullptr)
        return ids;
    const int n = bankScaffoldPadCount (bank->gridRows, bank->gridCols);
    for (int slot = 0; slot < n; ++slot)
        if (const auto* cart = model.findCart (bankPosition, slot))
            ids.push_back (cart->id);
    return ids;
}

bool clearBankPadsInModel (SetModel& model, int bankPosition)
{
    auto* bank = model.findBank (bankPosition);
    if (bank == nullptr)
        return false;
    const int n = bankScaffoldPadCount (bank->gridRows, bank->gridCols);
    for (int slot = n - 1; slot >= 0; --slot)
        model.removeCart (bankPosition, slot);
    // Looked up afresh after the removals rather than through the earlier pointer.
    if (auto* after = model.findBank (bankPosition))
        after->autoColourIdx = 0;
    return true;
}

juce::String clearBankQuestion (const juce::String& bankName)
{
    return "Every cue in bank \"" + bankName + "\" will be removed. This can't be undone.";
}
} // namespace plinova

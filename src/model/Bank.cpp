/*
 * Names the auto-colour modes and builds default Banks, coloured by position.
 */
#include "model/Bank.h"

namespace plinova
{
juce::String autoColourModeName (int32_t mode)
{
    switch (static_cast<AutoColourMode> (mode))
    {
        case AutoColourMode::off: return "Off";
        case AutoColourMode::paletteCycle: return "Palette cycle";
        case AutoColourMode::rainbow: return "Rainbow";
        case AutoColourMode::shadesOfBankColour: return "Shades of bank colour";
    }
    return {};
}

uint32_t defaultBankColourForIndex (int32_t index) noexcept
{
    constexpr int32_t n = static_cast<int32_t> (defaultBankColourWheel.size());
    // The second remainder handles negatives: with 20 colours, -1 gives -1, then 19, and stays 19,
    // while 20 gives 0.
    return defaultBankColourWheel[static_cast<size_t> (((index % n) + n) % n)];
}

Bank makeDefaultBank (int32_t index, int32_t id)
{
    Bank bank;
    bank.id = id;
    bank.index = index;
    // Widened before adding 1, so the largest int32 index does not overflow.
    bank.name = "Bank " + juce::String (static_cast<juce::int64> (index) + 1);
    bank.colour = defaultBankColourForIndex (index);
    return bank;
}
} // namespace plinova

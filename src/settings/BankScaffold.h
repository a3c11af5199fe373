#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace plinova
{
class SetModel;

// The grid of a Bank as these operations see it: rows x columns pads, a
// stored value below 1 counting as 1. Carts beyond it are left alone.
int bankScaffoldPadCount (int rows, int cols) noexcept;

// Recolours the Bank's assigned pads by the mode and colour, restarting its
// running auto-colour index at 0. False when there is no Bank at the position.
bool recolourBankPads (SetModel& model, int bankPosition, int mode, juce::uint32 colour);

// Puts a "Placeholder" cart in every empty pad, coloured by the mode from the
// Bank's running index on. The number filled, or none without a Bank.
std::optional<int> fillEmptyBankPadsInModel (SetModel& model, int bankPosition, int mode, juce::uint32 colour);
// "Filled 1 empty pad", "Filled 3 empty pads".
juce::String filledPadsStatus (int count);

// The ids of the carts in the Bank's pads, in slot order.
std::vector<int> bankPadCartIds (const SetModel& model, int bankPosition);
// Removes every cart of the Bank's pads (last slot first) and restarts the
// running index. False when there is no Bank at the position.
bool clearBankPadsInModel (SetModel& model, int bankPosition);

// The text of the clear question: "Every cue in bank "<name>" will be removed.
// This can't be undone."
juce::String clearBankQuestion (const juce::String& bankName);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
struct Bank;
struct Cart;

// The portable JSON form of a Bank and its carts ("bank-data/bank.json" of a
// Bank package, one per Bank in a collection). Colours are unsigned 32-bit
// ARGB numbers; carts are written in slot order; loudness analysis is not
// carried. Pure functions of their arguments, safe on any thread.

// A new object of 22 keys, "carts" last; null cart pointers are skipped.
juce::var encodeBankJson (const Bank& bank, const std::vector<const Cart*>& carts);

// Fills `bank` (every carried field, absent keys giving their defaults; id,
// position, stable id, source package id and fingerprint time are left as
// they are) and appends the decoded carts (id and bank id -1, no analysis).
// Numbers that have a range (gain, fades, trims, grid, label size,
// auto-colour mode and cursor) are brought into it by the Set file reader's
// rules (setValueRanges), a gain that is not finite included. Integer
// members are read strictly: text, booleans, null and fractions are
// refused, and so are numbers outside 32 bits (colours: -2^31 .. 2^32 - 1)
// for members without a range of their own.
// False, changing nothing, when `json` is not an object (`refusal` empty) or
// holds such a member (`refusal` names it and its value as written).
bool decodeBankJson (const juce::var& json, Bank& bank, std::vector<Cart>& carts, juce::String* refusal = nullptr);

// Empty when every cart has a slot of its own inside the Bank's grid (a Set
// file holds one cart per slot); otherwise why not, naming the first cart
// that breaks the rule.
juce::String describeMisplacedCart (const Bank& bank, const std::vector<Cart>& carts);
} // namespace plinova

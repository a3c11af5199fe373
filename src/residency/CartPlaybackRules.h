#pragma once

#include <cstdint>

namespace plinova
{
class SetModel;
struct Cart;

// Where a cart's audio goes.
struct CartRouting
{
    int32_t outputBus = 0;
    bool cueToHeadphones = false;

    bool operator== (const CartRouting&) const = default;
};

// The cart's effective routing (cart override, else its Bank's, else the
// Set's); the phone bus (1) never cues to headphones, and a bus outside 0..5
// becomes 0.
CartRouting resolveCartRouting (const SetModel& model, const Cart& cart);

// Whether the cart's effective behaviour (cart, else Bank, else Set) is Looped.
bool isCartLooped (const SetModel& model, const Cart& cart);
} // namespace plinova

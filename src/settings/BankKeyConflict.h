#pragma once

#include "settings/HotkeyLayout.h"

#include <vector>

namespace plinova
{
// What a Bank focus key collides with.
struct BankKeyConflict
{
    enum Kind
    {
        none = 0,
        focus = 1,      // the key focuses the Bank at `bankPosition`
        positional = 2  // the key is one of the layout's pad keys
    };
    Kind kind = none;
    int bankPosition = -1;
};

// Classifies a Bank's focus key against the own keys of all Banks (in Set
// order, 0 = no own key) and the layout's pad keys. A Bank never conflicts
// with itself or with its own default F-key; a Bank without an own key at
// positions 0..11 holds F1..F12.
BankKeyConflict classifyBankKeyConflict (const std::vector<int>& bankKeys, int bankPosition, int keyCode,
                                         const HotkeyLayout& layout);
} // namespace plinova

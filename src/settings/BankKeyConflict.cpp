/*
 * Checks a key first against the Banks' own keys, then against the default F-keys and last against
 * the pad keys, and returns the first match; key 0 gives no conflict.
 */
#include "settings/BankKeyConflict.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
BankKeyConflict classifyBankKeyConflict (const std::vector<int>& bankKeys, int bankPosition, int keyCode,
                                         const HotkeyLayout& layout)
{
    if (keyCode == 0)
        return {};
    auto keys = bankKeys;
    // Blanking the Bank's own entry in the copy keeps it from matching itself.
    if (bankPosition >= 0 && bankPosition < (int) keys.size())
        keys[(size_t) bankPosition] = 0;

    for (size_t e = 0; e < keys.size(); ++e)
        if (keys[e] != 0 && keys[e] == keyCode)
            return { BankKeyConflict::focus, (int) e };

    for (int e = 0; e < 12 && e < (int) keys.size(); ++e)
        if (keys[(size_t) e] == 0 && keyCode == juce::KeyPress::F1Key + e)
        {
            // For the Bank at position 2, F3 is its own default: the search ends and only the pad
            // keys are left to check.
            if (e == bankPosition)
                break;
            return { BankKeyConflict::focus, e };
        }

    if (keyCode > 65535)
        return {};
    const auto lower = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) keyCode);
    for (const auto k : layout.keys)
        if (k != 0 && k == lower)
            return { BankKeyConflict::positional, -1 };
    return {};
}
} // namespace plinova

/*
 * Runs classifyBankKeyConflict over one table of cases and checks whether a key wanted for one
 * Bank is free, clashes with another Bank's focus key or clashes with a positional pad key. Each
 * row gives the five Banks' own keys, the position being edited, the candidate key and the
 * expected answer, and the same pad layout serves every row.
 */
#include "settings/BankKeyConflict.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace plinova;

TEST (BankKeyConflictTest, ClassifiesFocusAndPositionalConflicts)
{
    // The layout is given in lower case while the positional row asks for 'Q', so that match has
    // to ignore case.
    const auto layout = makeCustomHotkeyLayout ("1234qwerasdfzxcv56tyghbn");
    const int f = juce::KeyPress::F1Key;
    struct Case
    {
        const char* what;
        // A 0 means the Bank has no key of its own, and its position's F-key then counts as its
        // key: position 4 with 0 answers to f + 4, which is F5. With 'j' stored there, F5 is free
        // again.
        std::vector<int> keys;
        int position;
        int key;
        BankKeyConflict::Kind kind;
        int bank;
    };
    const Case cases[] = {
        { "no key", { 0, 0, 0, 0, 0 }, 1, 0, BankKeyConflict::none, -1 },
        { "another Bank's own key", { 0, 0, 0, 'k', 0 }, 1, 'k', BankKeyConflict::focus, 3 },
        { "its own key", { 0, 'k', 0, 0, 0 }, 1, 'k', BankKeyConflict::none, -1 },
        { "F5 default of position 4", { 0, 0, 0, 0, 0 }, 1, f + 4, BankKeyConflict::focus, 4 },
        { "own default F2", { 0, 0, 0, 0, 0 }, 1, f + 1, BankKeyConflict::none, -1 },
        { "F2 taken as own key elsewhere", { 0, 0, 0, f + 1, 0 }, 1, f + 1, BankKeyConflict::focus, 3 },
        { "F-key of a Bank with its own key", { 0, 0, 0, 0, 'j' }, 1, f + 4, BankKeyConflict::none, -1 },
        { "F-key beyond the Banks", { 0, 0, 0, 0, 0 }, 1, f + 9, BankKeyConflict::none, -1 },
        { "positional pad key", { 0, 0, 0, 0, 0 }, 1, 'Q', BankKeyConflict::positional, -1 },
        { "free letter", { 0, 0, 0, 0, 0 }, 1, 'p', BankKeyConflict::none, -1 },
    };
    for (const auto& c : cases)
    {
        const auto result = classifyBankKeyConflict (c.keys, c.position, c.key, layout);
        EXPECT_EQ (result.kind, c.kind) << c.what;
        // Only a focus conflict names the Bank that holds the key, so the -1 of the other rows is
        // not compared.
        if (c.kind == BankKeyConflict::focus)
        {
            EXPECT_EQ (result.bankPosition, c.bank) << c.what;
        }
    }
}

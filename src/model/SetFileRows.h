#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CartPlaySettings.h"
#include "model/SQLiteStatement.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The SQL texts of a Set file's rows and the binding and reading of Banks and
// carts, shared by the store's load and save and by the closed-file writers.
namespace SetFileRows
{
    extern const char* const banksQuery;
    extern const char* const cartsQuery;
    extern const char* const setsUpsert;
    extern const char* const setSettingsUpsert;
    extern const char* const setSettingsKvUpsert;
    extern const char* const bankInsert;
    extern const char* const cartInsert;

    // A write that did not end in SQLITE_DONE (or a row) failed.
    bool stepWrite (SQLiteStatement& statement);

    // reset, bind (set id, key, value) and step the key/value upsert.
    bool upsertKv (SQLiteStatement& statement, const juce::String& setId, const juce::String& key,
                   const juce::String& value);

    void bindBank (SQLiteStatement& statement, const Bank& bank);
    // Non-finite reals are written as their column's default: SQLite would
    // store NaN as NULL, which the NOT NULL columns refuse.
    void bindCart (SQLiteStatement& statement, const Cart& cart);

    // The grid, the auto-colour mode and cursor are kept in their ranges
    // (setValueRanges).
    Bank readBank (const SQLiteStatement& statement);
    // Values out of their range (a non-finite or absurd gain, a negative or
    // 64-bit trim or fade) are brought back into it by the rules of
    // setValueRanges, which the package readers share.
    Cart readCart (const SQLiteStatement& statement);
} // namespace SetFileRows
} // namespace plinova

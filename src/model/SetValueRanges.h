#pragma once

#include <cstdint>

namespace plinova
{
// The ranges a Set keeps its numbers in, one rule for each kind of number.
// Every reader of numbers from outside the program brings them back into
// range the same way: the Set file reader (so also a Set package, whose Set
// file it reads), the Bank JSON of Bank and Bank-collection packages and the
// RUR Stinger bank import. A value is taken as 64 bits (or as a double) so
// that nothing is cut to its low 32 bits before its rule sees it.
namespace setValueRanges
{
    inline constexpr float minGainDb = -120.0f;
    inline constexpr float maxGainDb = 24.0f;
    inline constexpr int32_t maxNameFontSize = 48;

    // A gain (a cue's gain, a suggested gain): 0 dB when the value is not
    // finite or lies beyond a float, otherwise clamped to minGainDb .. maxGainDb.
    float gainDb (double value);

    // A measured level (peak, RMS, LUFS, true peak): `fallback` when the value
    // is not finite or lies beyond a float.
    float measuredDb (double value, float fallback);

    // A time in milliseconds (fades, trims): `fallback` when negative, at
    // most INT32_MAX.
    int32_t milliseconds (int64_t value, int32_t fallback);

    // Grid sides: 1 .. Bank::maxGridRows and 1 .. Bank::maxGridCols.
    int32_t gridRows (int64_t value);
    int32_t gridColumns (int64_t value);

    // A label size: 0 .. maxNameFontSize.
    int32_t nameFontSize (int64_t value);

    // A Bank's auto-colour mode: 0 .. 3, anything else the palette cycle (1).
    int32_t autoColourMode (int64_t value);

    // A Bank's auto-colour cursor: 0 .. INT32_MAX.
    int32_t autoColourIndex (int64_t value);
} // namespace setValueRanges
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>

namespace plinova
{
// How the package readers take an integer member of a JSON object. JUCE's own
// conversion would read the text "seven" as 0, true as 1 and 4294967297 as 1
// once cast to an int; here the member must hold a JSON number without a
// fraction inside [min, max], and anything else is refused.
struct PackageJsonInteger
{
    static constexpr juce::int64 int32Min = std::numeric_limits<int32_t>::min();
    static constexpr juce::int64 int32Max = std::numeric_limits<int32_t>::max();

    enum class Read
    {
        absent,  // no such member; `value` is untouched
        ok,      // `value` holds the member
        refused  // present, but not a whole number in range
    };

    static Read read (const juce::var& object, const char* key, juce::int64 min, juce::int64 max, juce::int64& value);

    // A member whose range a rule of its field decides (setValueRanges): any
    // whole number is taken, one beyond 64 bits (1e39) as the nearest 64-bit
    // value, so that the rule sees it as the Set file reader would; what is
    // not a whole number (text, true, null, 2.5) is refused all the same.
    static Read readSaturated (const juce::var& object, const char* key, juce::int64& value);

    // A value as it stood in the file, for a refusal: text in double quotes
    // (long text cut short), numbers in decimal, true, false and null as such.
    static juce::String describeValue (const juce::var& value);

    // The refusal of a member: `subject` followed by ` gives "key" as <value>,
    // which is not a whole number from <min> to <max>.`
    static juce::String describeRefusal (const juce::String& subject, const char* key, const juce::var& object,
                                         juce::int64 min, juce::int64 max);

    // The refusal of a member readSaturated refused: `subject` followed by
    // ` gives "key" as <value>, which is not a whole number.`
    static juce::String describeRefusal (const juce::String& subject, const char* key, const juce::var& object);
};
} // namespace plinova

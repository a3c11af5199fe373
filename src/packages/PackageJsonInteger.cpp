/*
 * Takes whole numbers out of parsed JSON objects and words the refusals. Both readers find the
 * member through one shared lookup, return absent before looking at its type, and write the
 * caller's value only when they return ok, so a default set beforehand survives the other two
 * results. describeRefusal takes the same object and key, looks the member up again and quotes it
 * through describeValue.
 */
#include "packages/PackageJsonInteger.h"

#include <cmath>

namespace plinova
{
namespace
{
// The pointer leads into the object's own storage, so it must not be kept once that object changes
// or goes away. It is null both for a value that is not an object and for a missing key; a member
// present as JSON null gives a real pointer, so the readers refuse it instead of calling it
// absent.
const juce::var* jsonIntegerMember (const juce::var& object, const char* key)
{
    if (auto* dynamic = object.getDynamicObject())
        if (dynamic->hasProperty (key))
            return &dynamic->getProperty (key);
    return nullptr;
}

constexpr int describedTextLimit = 60;
} // namespace

PackageJsonInteger::Read PackageJsonInteger::read (const juce::var& object, const char* key, juce::int64 min,
                                                   juce::int64 max, juce::int64& value)
{
    const auto* member = jsonIntegerMember (object, key);
    if (member == nullptr)
        return Read::absent;

    juce::int64 number = 0;
    if (member->isInt() || member->isInt64())
    {
        number = (juce::int64) *member;
    }
    else if (member->isDouble())
    {
        // 3.0 or 1e3 is a whole number written another way; 2.5 is not.
        const auto d = (double) *member;
        // (double) INT64_MAX rounds up to 2^63, which no int64 holds.
        if (! std::isfinite (d) || std::trunc (d) != d || d < (double) min || d > (double) max
            || d >= 9223372036854775808.0)
            return Read::refused;
        // The tests above must come first: casting a double outside the int64 range is undefined
        // behaviour.
        number = (juce::int64) d;
    }
    else
    {
        return Read::refused;
    }

    // This is the only range test for integers, and the exact one for doubles, since (double) max
    // may have been rounded up. With max 9007199254740995 the double limit is 9007199254740996; a
    // member of that value passes above and is refused here.
    if (number < min || number > max)
        return Read::refused;
    value = number;
    return Read::ok;
}

PackageJsonInteger::Read PackageJsonInteger::readSaturated (const juce::var& object, const char* key,
                                                            juce::int64& value)
{
    const auto* member = jsonIntegerMember (object, key);
    if (member == nullptr)
        return Read::absent;
    if (member->isInt() || member->isInt64())
    {
        value = (juce::int64) *member;
        return Read::ok;
    }
    if (! member->isDouble())
        return Read::refused;
    const auto d = (double) *member;
    if (! std::isfinite (d) || std::trunc (d) != d)
        return Read::refused;
    // 2^63 itself is already past the largest 64-bit value.
    constexpr double beyondInt64 = 9223372036854775808.0;
    // The lower test is strict because -2^63 is itself an int64 value, while 2^63 is not. So 1e39
    // becomes 9223372036854775807 and -1e39 becomes -9223372036854775808.
    value = d >= beyondInt64 ? std::numeric_limits<juce::int64>::max()
          : d < -beyondInt64 ? std::numeric_limits<juce::int64>::min()
                             : (juce::int64) d;
    return Read::ok;
}

juce::String PackageJsonInteger::describeValue (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        // A text of 70 characters is shown as its first 60 and three dots, all inside the quotes.
        return "\"" + (text.length() > describedTextLimit ? text.substring (0, describedTextLimit) + "..." : text)
               + "\"";
    }
    if (value.isBool())
        return (bool) value ? "true" : "false";
    if (value.isVoid() || value.isUndefined())
        return "null";
    if (value.isArray())
        return "a list";
    if (value.isObject())
        return "an object";
    if (value.isInt() || value.isInt64())
        return juce::String ((juce::int64) value);
    return value.toString();
}

juce::String PackageJsonInteger::describeRefusal (const juce::String& subject, const char* key,
                                                  const juce::var& object, juce::int64 min, juce::int64 max)
{
    // A missing member is described as null, because the empty var used in its place is void.
    const auto* member = jsonIntegerMember (object, key);
    return subject + " gives \"" + key + "\" as " + describeValue (member != nullptr ? *member : juce::var())
           + ", which is not a whole number from " + juce::String (min) + " to " + juce::String (max) + ".";
}

juce::String PackageJsonInteger::describeRefusal (const juce::String& subject, const char* key,
                                                  const juce::var& object)
{
    const auto* member = jsonIntegerMember (object, key);
    return subject + " gives \"" + key + "\" as " + describeValue (member != nullptr ? *member : juce::var())
           + ", which is not a whole number.";
}
} // namespace plinova

#include "packages/PackageJsonInteger.h"

#include <cmath>

namespace plinova
{
namespace
{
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
        if (! std::isfinite (d) || std::trunc (d) != d || d < (double) min || d > (double) max)
            return Read::refused;
        number = (juce::int64) d;
    }
    else
    {
        return Read::refused;
    }

    if (number < min || number > max)
        return Read::refused;
    value = number;
    return Read::ok;
}

juce::String PackageJsonInteger::describeValue (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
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
    const auto* member = jsonIntegerMember (object, key);
    return subject + " gives \"" + key + "\" as " + describeValue (member != nullptr ? *member : juce::var())
           + ", which is not a whole number from " + juce::String (min) + " to " + juce::String (max) + ".";
}
} // namespace plinova

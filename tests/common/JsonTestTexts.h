#pragma once

#include <string>

namespace plinova::test
{
// ", " before every item of a JSON list but the first.
inline std::string jsonSeparator (int index)
{
    return index > 0 ? ", " : "";
}

// A JSON object of `members` members named "m<first>", "m<first + 1>", ...,
// each 0, built in a std::string (which grows by doubling) however large.
inline std::string jsonObjectOfMembers (int members, int first = 0)
{
    std::string text ("{");
    for (int i = 0; i < members; ++i)
        text += jsonSeparator (i) + "\"m" + std::to_string (first + i) + "\": 0";
    return text + "}";
}
} // namespace plinova::test

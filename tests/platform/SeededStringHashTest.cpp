#include "platform/SeededStringHash.h"

#include "common/StdHashCollisions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>

namespace plinova::test
{
// Names built offline to share the standard library's hash get hashes of
// their own here, and a map keyed by them finds each one; one text hashes
// alike in each of its forms.
TEST (SeededStringHash, KeysThatShareTheStandardHashAreToldApart)
{
    const auto keys = StdHashCollisions::make ("media/assets/", 10, ".wav");
    ASSERT_EQ (keys.size(), 1024u);
    const std::hash<std::string> standard;
    for (const auto& key : keys)
        ASSERT_EQ (standard (key), standard (keys.front())) << "the keys must share the standard hash";

    const SeededStringHash seeded;
    std::set<size_t> hashes;
    for (const auto& key : keys)
        hashes.insert (seeded (key));
    EXPECT_EQ (hashes.size(), keys.size());

    std::unordered_map<std::string, size_t, SeededStringHash> index;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE (index.emplace (keys[i], i).second);
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const auto found = index.find (keys[i]);
        ASSERT_NE (found, index.end());
        EXPECT_EQ (found->second, i);
    }
    EXPECT_EQ (index.count (keys.front() + "x"), 0u);

    for (const std::string& text : { std::string(), std::string ("a"), std::string ("caf\xc3\xa9 \xf0\x9f\x8e\xb5"), keys.back() })
    {
        const auto asText = juce::String::fromUTF8 (text.data(), (int) text.size());
        EXPECT_EQ (seeded (text), seeded (std::string_view (text))) << text;
        EXPECT_EQ (seeded (text), seeded (asText)) << text;
    }
    // A leading zero byte and the empty text differ.
    EXPECT_NE (seeded (std::string_view ("\0", 1)), seeded (std::string_view()));
}
} // namespace plinova::test

/*
 * Runs isValidUtf8 over a table of byte sequences and compares its answer with the expected one,
 * naming the row that fails.
 */
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace plinova::test
{
TEST (Utf8Text, WellFormedSequencesOnly)
{
    struct Case
    {
        const char* what;
        // Holds its own length, so the NUL row is checked as three bytes, not one.
        std::string bytes;
        bool valid;
    };
    // The overlong rows all spell U+002F, which fits in one byte; \xf4\x90\x80\x80 would be
    // U+110000, one past the end.
    const Case cases[] = {
        { "empty", "", true },
        { "ASCII with a NUL", std::string ("a\0b", 3), true },
        { "two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", true },
        { "highest code point", "\xf4\x8f\xbf\xbf", true },
        { "stray continuation byte", "a\x80", false },
        { "0xFD lead bytes", "\xfd\xfd\xfd\xfd", false },
        { "truncated at the end", "ab\xe2\x82", false },
        { "lead byte before ASCII", "\xe2\x82" "a", false },
        { "overlong two bytes", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "overlong four bytes", "\xf0\x80\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.what;
}
} // namespace plinova::test

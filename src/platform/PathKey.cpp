#include "platform/PathKey.h"

#include "platform/Utf8Text.h"

#include <cstring>
#include <string>

namespace plinova
{
juce::String canonicalisePathKey (const juce::String& path)
{
    // Byte by byte: a slash or back slash is never part of a longer UTF-8
    // sequence, and the key is built once, in time that grows with the path
    // (appending to a juce::String measures it again at every character).
    const auto text = path.trim();
    const auto* bytes = text.toRawUTF8();
    std::string result;
    result.reserve (std::strlen (bytes));
    for (const auto* p = bytes; *p != 0; ++p)
    {
        const char c = *p == '\\' ? '/' : *p;
        if (c == '/' && ! result.empty() && result.back() == '/')
            continue;
        result += c;
    }

    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    // The bytes are the text's own with separators changed: still UTF-8.
    return textFromUtf8 (result.data(), result.size()).value_or (juce::String());
}
} // namespace plinova

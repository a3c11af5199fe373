#include "platform/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <string>

namespace plinova
{
std::optional<juce::String> textFromUtf8 (const char* data, size_t size)
{
    if (size == 0)
        return juce::String();
    if (data == nullptr || size > (size_t) std::numeric_limits<int>::max() || ! isValidUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (data, (int) size);
}

juce::String escapedBytesText (const char* data, size_t size, size_t maxBytes)
{
    if (data == nullptr)
        return {};
    const auto shown = std::min (size, maxBytes);
    std::string out;
    out.reserve (shown + 8);
    for (size_t i = 0; i < shown;)
    {
        const auto byte = static_cast<unsigned char> (data[i]);
        const auto length = utf8SequenceLength (data + i, shown - i);
        if (byte == '\\')
            out += "\\\\";
        else if (length > 1 || (length == 1 && byte >= 0x20 && byte != 0x7f))
            out.append (data + i, length);
        else
        {
            static const char* const hex = "0123456789ABCDEF";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
            i += 1;
            continue;
        }
        i += length > 0 ? length : 1;
    }
    if (shown < size)
        out += "...";
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace plinova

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

namespace
{
// A character that ends or breaks a line for some reader: C0 controls, DEL,
// C1 controls (NEL among them) and the Unicode line and paragraph separators.
bool breaksLines (const unsigned char* sequence, size_t length)
{
    if (length == 1)
        return sequence[0] < 0x20 || sequence[0] == 0x7f;
    if (length == 2)
        return sequence[0] == 0xc2 && sequence[1] < 0xa0;
    return length == 3 && sequence[0] == 0xe2 && sequence[1] == 0x80 && (sequence[2] == 0xa8 || sequence[2] == 0xa9);
}
} // namespace

juce::String escapedBytesText (const char* data, size_t size, size_t maxBytes)
{
    if (data == nullptr)
        return {};
    static const char* const hex = "0123456789ABCDEF";
    const auto shown = std::min (size, maxBytes);
    std::string out;
    out.reserve (shown + 8);
    for (size_t i = 0; i < shown;)
    {
        const auto* sequence = reinterpret_cast<const unsigned char*> (data + i);
        const auto length = utf8SequenceLength (data + i, shown - i);
        if (sequence[0] == '\\')
            out += "\\\\";
        else if (length > 0 && ! breaksLines (sequence, length))
            out.append (data + i, length);
        else
        {
            // Every byte of it, or the one byte that begins no character.
            for (size_t k = 0; k < std::max<size_t> (length, 1); ++k)
            {
                out += "\\x";
                out += hex[sequence[k] >> 4];
                out += hex[sequence[k] & 0x0f];
            }
        }
        i += std::max<size_t> (length, 1);
    }
    if (shown < size)
        out += "...";
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String escapedText (const juce::String& text, size_t maxBytes)
{
    return escapedBytesText (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxBytes);
}
} // namespace plinova

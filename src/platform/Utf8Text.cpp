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

// A name shown apart from its neighbours doubles its backslashes and escapes
// tabs too; a log line keeps both as they are.
enum class EscapeFor
{
    name,
    logLine
};

enum class Form
{
    kept,
    doubled,
    escaped
};

// How the character of `length` bytes at `sequence` is written (length 0: a
// byte that begins no character).
Form formOf (const unsigned char* sequence, size_t length, EscapeFor use)
{
    if (length == 0)
        return Form::escaped;
    if (sequence[0] == '\\')
        return use == EscapeFor::name ? Form::doubled : Form::kept;
    if (sequence[0] == '\t' && use == EscapeFor::logLine)
        return Form::kept;
    return breaksLines (sequence, length) ? Form::escaped : Form::kept;
}

// Appends the `size` bytes at `data`, escaped for the use.
void appendEscaped (std::string& out, const char* data, size_t size, EscapeFor use)
{
    static const char* const hex = "0123456789ABCDEF";
    for (size_t i = 0; i < size;)
    {
        const auto* sequence = reinterpret_cast<const unsigned char*> (data + i);
        const auto length = utf8SequenceLength (data + i, size - i);
        const auto step = std::max<size_t> (length, 1);
        switch (formOf (sequence, length, use))
        {
            case Form::kept:
                out.append (data + i, step);
                break;
            case Form::doubled:
                out += "\\\\";
                break;
            case Form::escaped:
                // Every byte of it, or the one byte that begins no character.
                for (size_t k = 0; k < step; ++k)
                {
                    out += "\\x";
                    out += hex[sequence[k] >> 4];
                    out += hex[sequence[k] & 0x0f];
                }
                break;
        }
        i += step;
    }
}
} // namespace

juce::String escapedBytesText (const char* data, size_t size, size_t maxBytes)
{
    if (data == nullptr)
        return {};
    // The cut falls between characters: a well-formed character the bound
    // would split is left out whole, never shown as bytes that look wrong.
    size_t shown = 0;
    while (shown < size)
    {
        const auto step = std::max<size_t> (utf8SequenceLength (data + shown, size - shown), 1);
        if (shown + step > maxBytes)
            break;
        shown += step;
    }
    std::string out;
    out.reserve (shown + 8);
    appendEscaped (out, data, shown, EscapeFor::name);
    if (shown < size)
        out += "...";
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String escapedText (const juce::String& text, size_t maxBytes)
{
    return escapedBytesText (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxBytes);
}

juce::String logLineText (const juce::String& message)
{
    const auto* data = message.toRawUTF8();
    const auto size = message.getNumBytesAsUTF8();

    // Most messages hold nothing to escape: they are found so without a copy.
    size_t clean = 0;
    while (clean < size)
    {
        const auto byte = static_cast<unsigned char> (data[clean]);
        if (byte >= 0x20 && byte < 0x7f)
        {
            ++clean;
            continue;
        }
        const auto length = utf8SequenceLength (data + clean, size - clean);
        if (formOf (reinterpret_cast<const unsigned char*> (data + clean), length, EscapeFor::logLine) != Form::kept)
            break;
        clean += length;
    }
    if (clean == size)
        return message;

    std::string out;
    out.reserve (size + 16);
    out.append (data, clean);
    appendEscaped (out, data + clean, size - clean, EscapeFor::logLine);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

void appendUtf8 (std::string& out, juce::uint32 codePoint)
{
    if (codePoint < 0x80)
        out += (char) codePoint;
    else if (codePoint < 0x800)
    {
        out += (char) (0xc0 | (codePoint >> 6));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += (char) (0xe0 | (codePoint >> 12));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (codePoint >> 18));
        out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
}

} // namespace plinova

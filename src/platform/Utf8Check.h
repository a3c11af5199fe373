#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plinova
{
// The length (1 to 4) of the well-formed UTF-8 sequence that `data` begins
// with, or 0 when it begins none: a stray continuation byte, a sequence cut
// short by the end of the `size` bytes or by a byte that does not continue it,
// an overlong form, a surrogate or a code point above U+10FFFF. Reads no byte
// past the first one that breaks the sequence, so a NUL-terminated text may be
// walked with a `size` larger than what is left of it. A NUL byte is a
// sequence of length 1.
//
// Without JUCE: the program's copy of JUCE's string conversion and folder
// iterator use it too.
inline size_t utf8SequenceLength (const char* data, size_t size) noexcept
{
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*> (data);
    const uint8_t lead = bytes[0];
    if (lead < 0x80)
        return 1;

    size_t extra = 0;
    uint8_t low = 0x80, high = 0xbf; // allowed range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        if (lead == 0xe0)
            low = 0xa0; // overlong below U+0800
        else if (lead == 0xed)
            high = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        extra = 3;
        if (lead == 0xf0)
            low = 0x90; // overlong below U+10000
        else if (lead == 0xf4)
            high = 0x8f; // above U+10FFFF
    }
    else
        return 0;

    if (size <= 1 || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t k = 2; k <= extra; ++k)
        if (k >= size || (bytes[k] & 0xc0) != 0x80)
            return 0;
    return extra + 1;
}

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no
// truncated sequence, no overlong form, no surrogate and nothing above
// U+10FFFF. NUL bytes count as characters here.
inline bool isValidUtf8 (const char* data, size_t size) noexcept
{
    size_t i = 0;
    while (i < size)
    {
        // The common case of plain ASCII without the call.
        if (static_cast<uint8_t> (data[i]) < 0x80)
        {
            ++i;
            continue;
        }
        const auto length = utf8SequenceLength (data + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// What a well-formed copy of a UTF-8 text takes. The text ends at its first
// NUL byte, after `limit` bytes or after `maxChars` characters, whichever
// comes first; a byte that begins no well-formed sequence is one character
// and becomes U+FFFD (three bytes) in the copy.
struct Utf8CopyMeasure
{
    size_t sourceBytes = 0; // bytes of the text read
    size_t copyBytes = 0;   // bytes of the copy, without a NUL
    bool wellFormed = true; // the copy is the bytes themselves
};

inline Utf8CopyMeasure measureWellFormedUtf8 (const char* text, size_t limit, size_t maxChars) noexcept
{
    Utf8CopyMeasure measure;
    for (size_t chars = 0; chars < maxChars && measure.sourceBytes < limit && text[measure.sourceBytes] != 0; ++chars)
    {
        const auto length = utf8SequenceLength (text + measure.sourceBytes, limit - measure.sourceBytes);
        if (length == 0)
        {
            measure.wellFormed = false;
            measure.sourceBytes += 1;
            measure.copyBytes += 3;
        }
        else
        {
            measure.sourceBytes += length;
            measure.copyBytes += length;
        }
    }
    return measure;
}

// Writes the copy that `measure` describes to `dest`, which has room for
// measure.copyBytes bytes (no NUL is added). Answers the bytes written, never
// more than measure.copyBytes, even when the text changed since it was
// measured (another thread setting an environment variable).
inline size_t writeWellFormedUtf8 (const char* text, const Utf8CopyMeasure& measure, char* dest) noexcept
{
    if (measure.wellFormed)
    {
        std::memcpy (dest, text, measure.copyBytes);
        return measure.copyBytes;
    }
    size_t read = 0, written = 0;
    while (read < measure.sourceBytes && text[read] != 0)
    {
        const auto length = utf8SequenceLength (text + read, measure.sourceBytes - read);
        if (length == 0)
        {
            if (written + 3 > measure.copyBytes)
                break;
            dest[written++] = (char) 0xef; // U+FFFD
            dest[written++] = (char) 0xbf;
            dest[written++] = (char) 0xbd;
            read += 1;
        }
        else
        {
            if (written + length > measure.copyBytes)
                break;
            for (size_t k = 0; k < length; ++k)
                dest[written++] = text[read++];
        }
    }
    return written;
}
} // namespace plinova

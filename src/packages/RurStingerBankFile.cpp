#include "packages/RurStingerBankFile.h"

#include "platform/OpenedRegularFile.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace plinova
{
namespace rurStingerFileDetail
{
// The parser works on one UTF-32 copy of the text through views, so every
// step is linear in the length of what it looks at: a JUCE string indexed by
// position walks its UTF-8 bytes from the start each time.
using TextView = std::u32string_view;

// White space as the bank files use it: ASCII only, so a non-breaking space of
// a Windows-1252 file stays part of the text.
bool isBlank (char32_t c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (char32_t c) noexcept { return c >= '0' && c <= '9'; }

TextView trimBoth (TextView s)
{
    size_t start = 0;
    size_t end = s.size();
    while (start < end && isBlank (s[start]))
        ++start;
    while (end > start && isBlank (s[end - 1]))
        --end;
    return s.substr (start, end - start);
}

TextView trimEnd (TextView s)
{
    size_t end = s.size();
    while (end > 0 && isBlank (s[end - 1]))
        --end;
    return s.substr (0, end);
}

juce::String toJuceString (TextView s)
{
    if (s.empty())
        return {};
    auto* first = const_cast<juce::juce_wchar*> (reinterpret_cast<const juce::juce_wchar*> (s.data()));
    return juce::String (juce::CharPointer_UTF32 (first), juce::CharPointer_UTF32 (first + s.size()));
}

std::u32string toUtf32 (const juce::String& text)
{
    std::u32string out;
    out.reserve (static_cast<size_t> (text.length()));
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        out.push_back (static_cast<char32_t> (*p));
    return out;
}

bool equalsAsciiIgnoringCase (TextView s, const char* ascii) noexcept
{
    size_t i = 0;
    for (; ascii[i] != 0; ++i)
    {
        if (i >= s.size())
            return false;
        auto c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if (c != static_cast<char32_t> (ascii[i]))
            return false;
    }
    return i == s.size();
}

bool isSignedIntegerText (TextView text)
{
    const auto t = trimBoth (text);
    size_t i = 0;
    if (! t.empty() && (t[0] == '+' || t[0] == '-'))
        ++i;
    if (i >= t.size())
        return false;
    for (; i < t.size(); ++i)
        if (! isDigit (t[i]))
            return false;
    return true;
}

// The number of an integer value (isSignedIntegerText holds), with `fits`
// false when it lies outside 32 bits; it is then the nearest 32-bit value.
int32_t integerValue (TextView value, bool& fits)
{
    const auto t = trimBoth (value);
    size_t i = 0;
    bool negative = false;
    if (! t.empty() && (t[0] == '+' || t[0] == '-'))
    {
        negative = t[0] == '-';
        ++i;
    }
    constexpr int64_t beyond = int64_t (std::numeric_limits<int32_t>::max()) + 2;
    int64_t n = 0;
    for (; i < t.size() && n < beyond; ++i)
        n = n * 10 + (t[i] - '0');
    if (negative)
        n = -n;
    fits = n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
    return static_cast<int32_t> (std::clamp<int64_t> (n, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

// A value read as a number is only ever compared with 0: leading blanks, one
// optional sign, then the digits up to the first other character.
bool readsAsNonZero (TextView value)
{
    size_t i = 0;
    while (i < value.size() && isBlank (value[i]))
        ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    for (; i < value.size() && isDigit (value[i]); ++i)
        if (value[i] != '0')
            return true;
    return false;
}

// A colour that does not fit 32 bits is no colour: the field keeps its value.
void setIntegerProperty (int32_t& field, TextView value)
{
    if (! isSignedIntegerText (value))
        return;
    bool fits = false;
    const auto n = integerValue (value, fits);
    if (fits)
        field = n;
}

// A position is a time, which the Cart keeps in range (setValueRanges): one
// beyond 32 bits is taken as the nearest 32-bit value, as the Set file
// reader takes a 64-bit trim.
void setPositionProperty (int32_t& field, TextView value)
{
    if (! isSignedIntegerText (value))
        return;
    bool fits = false;
    field = integerValue (value, fits);
}

void applyProperty (RurStingerButton& b, const juce::String& property, TextView value)
{
    if (property == "file")
    {
        b.fileText = toJuceString (value);
        if (isRurAbsolutePathText (b.fileText))
            b.fileReference = b.fileText;
    }
    else if (property == "caption")
        b.caption = toJuceString (value);
    else if (property == "icon")
        b.icon = toJuceString (value);
    else if (property == "color")
        setIntegerProperty (b.color, value);
    else if (property == "fontcolor")
        setIntegerProperty (b.fontcolor, value);
    else if (property == "superbutton")
        b.superbutton = readsAsNonZero (value);
    else if (property == "startposition")
        setPositionProperty (b.startposition, value);
    else if (property == "endposition")
        setPositionProperty (b.endposition, value);
    else if (property == "loopaudio")
        b.loopaudio = equalsAsciiIgnoringCase (trimBoth (value), "true") || readsAsNonZero (value);
}

// Splits at CR LF, LF and a lone CR.
std::vector<TextView> splitLines (TextView text)
{
    std::vector<TextView> lines;
    size_t lineStart = 0;
    for (size_t i = 0;; )
    {
        if (i == text.size())
        {
            lines.push_back (text.substr (lineStart));
            break;
        }
        const auto c = text[i];
        if (c == '\n' || c == '\r')
        {
            lines.push_back (text.substr (lineStart, i - lineStart));
            ++i;
            if (c == '\r' && i < text.size() && text[i] == '\n')
                ++i;
            lineStart = i;
        }
        else
        {
            ++i;
        }
    }
    return lines;
}

// Windows-1252 code points of the bytes 0x80 to 0x9F; the five bytes the code
// page leaves undefined keep their own value, as Windows decodes them.
constexpr std::array<juce::juce_wchar, 32> windows1252High {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178
};

// The decoders keep a NUL as U+0000: a JUCE string would end there, and
// dropping it would join the text on either side of it into one value.
std::u32string decodeUtf16 (const uint8_t* p, size_t n, bool littleEndian)
{
    std::u32string cps;
    cps.reserve (n / 2 + 1);
    auto unitAt = [&] (size_t i) -> uint32_t {
        return littleEndian ? (uint32_t (p[i]) | (uint32_t (p[i + 1]) << 8))
                            : ((uint32_t (p[i]) << 8) | uint32_t (p[i + 1]));
    };
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const auto u = unitAt (i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n)
        {
            const auto low = unitAt (i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                cps.push_back (static_cast<char32_t> (0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            cps.push_back (0xFFFD);
        else
            cps.push_back (static_cast<char32_t> (u));
    }
    return cps;
}

std::u32string decodeWindows1252 (const uint8_t* p, size_t n)
{
    std::u32string cps;
    cps.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t c = p[i];
        cps.push_back (static_cast<char32_t> (c >= 0x80 && c <= 0x9F ? windows1252High[c - 0x80] : c));
    }
    return cps;
}

// Valid UTF-8 (isValidUtf8 holds) as code points.
std::u32string decodeUtf8 (const uint8_t* p, size_t n)
{
    std::u32string cps;
    cps.reserve (n);
    for (size_t i = 0; i < n;)
    {
        const uint8_t c = p[i];
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (int k = 1; k < length && i + (size_t) k < n; ++k)
            cp = (cp << 6) | (p[i + (size_t) k] & 0x3Fu);
        cps.push_back (cp);
        i += (size_t) length;
    }
    return cps;
}

std::u32string decodeCodePoints (const void* data, size_t numBytes)
{
    const auto* p = static_cast<const uint8_t*> (data);
    if (p == nullptr || numBytes == 0)
        return {};
    if (numBytes >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return decodeUtf16 (p + 2, numBytes - 2, true);
    if (numBytes >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return decodeUtf16 (p + 2, numBytes - 2, false);
    if (numBytes >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    {
        p += 3;
        numBytes -= 3;
    }
    if (isValidUtf8 (reinterpret_cast<const char*> (p), numBytes))
        return decodeUtf8 (p, numBytes);
    return decodeWindows1252 (p, numBytes);
}

RurStingerBankFile parseCodePoints (const std::u32string& utf32, const juce::String& fileStem);
} // namespace rurStingerFileDetail

juce::String decodeRurStingerText (const void* data, size_t numBytes)
{
    auto cps = rurStingerFileDetail::decodeCodePoints (data, numBytes);
    for (auto& c : cps)
        if (c == 0)
            c = 0xFFFD;
    return rurStingerFileDetail::toJuceString (cps);
}

RurStingerBankFile readRurStingerBankFile (const juce::File& file)
{
    RurStingerBankFile result;
    const auto stem = file.getFileNameWithoutExtension();
    result.bankName = sanitiseRurBankName (stem);

    // One open, checked through its descriptor: a FIFO or a device under a
    // .stg name would block the read until something writes to it, or never
    // end.
    juce::String why;
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
    {
        // A folder under the name is no Stinger file at all.
        const bool notRegular = why.startsWith ("not a regular file") && ! file.isDirectory();
        result.error = notRegular ? "The Stinger file is not a regular file: " + file.getFullPathName()
                                  : "Stinger file not found: " + file.getFullPathName();
        return result;
    }
    // At most one byte over the limit is read, so a file that grew since its
    // size was taken is still refused instead of loaded whole.
    juce::MemoryBlock bytes;
    if (! opened.readAll (bytes, rurStingerMaxFileBytes, why))
    {
        result.error = why.startsWith ("holds") ? juce::String ("The Stinger file is too large to import safely.")
                                                : "Stinger file not found: " + file.getFullPathName();
        return result;
    }
    return rurStingerFileDetail::parseCodePoints (
        rurStingerFileDetail::decodeCodePoints (bytes.getData(), bytes.getSize()), stem);
}

RurStingerBankFile parseRurStingerBank (const juce::String& text, const juce::String& fileStem)
{
    return rurStingerFileDetail::parseCodePoints (rurStingerFileDetail::toUtf32 (text), fileStem);
}

RurStingerBankFile rurStingerFileDetail::parseCodePoints (const std::u32string& utf32, const juce::String& fileStem)
{
    RurStingerBankFile result;
    result.bankName = sanitiseRurBankName (fileStem);

    std::map<int32_t, RurStingerButton> buttons;
    bool sawButtonsHeader = false;
    bool inButtons = false;

    for (const auto line : splitLines (utf32))
    {
        // A NUL inside a line is damage: the line is refused as a whole, so
        // "a<NUL>../../x.wav" never becomes the value "a../../x.wav".
        if (line.find (U'\0') != TextView::npos)
        {
            ++result.damagedLineCount;
            continue;
        }
        const auto trimmed = trimBoth (line);
        if (trimmed.empty())
            continue;

        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
        {
            const auto name = toJuceString (trimBoth (trimmed.substr (1, trimmed.size() - 2))).toLowerCase();
            inButtons = name == "buttons";
            sawButtonsHeader = sawButtonsHeader || inButtons;
            continue;
        }
        if (! inButtons)
            continue;

        const auto eq = trimmed.find (U'=');
        if (eq == TextView::npos || eq < 1)
            continue;
        const auto key = trimmed.substr (0, eq);
        const auto rightTrimmed = trimEnd (line);
        const auto value = rightTrimmed.substr (rightTrimmed.find (U'=') + 1);

        size_t digits = 0;
        int64_t number = 0;
        bool fits = true;
        while (digits < key.size() && isDigit (key[digits]))
        {
            number = number * 10 + (key[digits] - '0');
            if (number > std::numeric_limits<int32_t>::max())
                fits = false, number = std::numeric_limits<int32_t>::max();
            ++digits;
        }
        if (digits == 0)
            continue;
        const auto propertyText = trimBoth (key.substr (digits));
        // A number too large for a button is not wrapped onto another button.
        if (propertyText.empty() || ! fits)
            continue;
        const auto property = toJuceString (propertyText).toLowerCase();

        const auto n = static_cast<int32_t> (number);
        auto [it, created] = buttons.try_emplace (n);
        if (created)
            it->second.number = n;
        applyProperty (it->second, property, value);
    }

    if (! sawButtonsHeader)
    {
        result.error = "No [Buttons] section found in the Stinger file.";
        return result;
    }

    for (auto& [number, b] : buttons)
    {
        juce::ignoreUnused (number);
        if (b.caption == "[BLANK]")
            b.caption.clear();
        if (b.fileText.isEmpty())
            continue;
        if (b.caption.isEmpty())
            b.caption = fileStemFromAnyPath (b.fileText);
        result.buttons.push_back (std::move (b));
    }

    if (result.buttons.empty())
    {
        result.error = "No usable button entries found in the [Buttons] section.";
        return result;
    }
    result.ok = true;
    return result;
}

juce::String sanitiseRurBankName (const juce::String& fileStem)
{
    std::u32string kept;
    for (auto p = fileStem.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = static_cast<char32_t> (*p);
        if (c >= 0x20 && c != 0x7F)
            kept.push_back (c);
    }
    const auto name = rurStingerFileDetail::toJuceString (rurStingerFileDetail::trimBoth (kept));
    return name.isEmpty() ? juce::String ("Imported Stinger Bank") : name;
}

bool isRurStingerFile (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".stg");
}

bool isSignedInteger (const juce::String& text)
{
    return rurStingerFileDetail::isSignedIntegerText (rurStingerFileDetail::toUtf32 (text));
}

bool isRurAbsolutePathText (const juce::String& text)
{
    return text.startsWithChar ('\\') || text.startsWithChar ('/') || (text.length() >= 2 && text[1] == ':');
}

juce::String fileNameFromAnyPath (const juce::String& pathText)
{
    const int cut = juce::jmax (pathText.lastIndexOfChar ('\\'), pathText.lastIndexOfChar ('/'));
    return cut < 0 ? pathText : pathText.substring (cut + 1);
}

juce::String fileStemFromAnyPath (const juce::String& pathText)
{
    const auto name = fileNameFromAnyPath (pathText);
    const int dot = name.lastIndexOfChar ('.');
    return dot <= 0 ? name : name.substring (0, dot);
}
} // namespace plinova

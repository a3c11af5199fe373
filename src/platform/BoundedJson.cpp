#include "platform/BoundedJson.h"

#include "platform/OpenedRegularFile.h"
#include "platform/SeededStringHash.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plinova::boundedJson
{
namespace
{
// The stop token is asked after this many values and members.
constexpr int valuesBetweenStopChecks = 4096;

// Member names made identifiers since the framework's pool last dropped the
// ones nothing holds any more. Its own collection runs at most every 30
// seconds, and texts read one after the other (the records of a journal) may
// each bring new names: past this count the next parse collects first, so
// the pool, and the time an insertion into it takes, stays bounded.
constexpr int namesBetweenPoolCollections = 4096;
std::atomic<int> namesSinceCollection { 0 };

bool isJsonDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// White space as the framework's parser skips it.
bool isJsonSpace (char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isHighSurrogate (int unit) noexcept { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) noexcept { return unit >= 0xdc00 && unit <= 0xdfff; }

// Member names are text from outside: the seeded hash.
struct NameHash
{
    using is_transparent = void;
    size_t operator() (std::string_view bytes) const noexcept { return SeededStringHash() (bytes); }
};

// Thrown inside the reader only, caught where it starts.
struct Refusal
{
    juce::String message;
    const char* at = nullptr; // where the text is malformed; none for a bound or a stop
};

// One pass over text that is known to be valid UTF-8 without a NUL. Strings
// are made from ranges of that text (or of UTF-8 built from it and from
// escapes that are checked), so every string is UTF-8 text.
class Reader
{
public:
    Reader (const char* text, size_t size, const CancelToken& stop) : start_ (text), p_ (text), end_ (text + size), stop_ (stop) {}

    juce::var readDocument()
    {
        skipSpace();
        // An empty text is nothing, as the framework reads it.
        if (p_ == end_)
            return {};
        if (*p_ != '{' && *p_ != '[')
            malformed ("expected '{' or '['");
        juce::var document;
        readValue (document);
        skipSpace();
        if (p_ != end_)
            malformed ("text after the end of the document");
        return document;
    }

    int namesMade() const noexcept { return (int) names_.size(); }

    // Where malformed text went wrong, as a line and a character of that line.
    juce::String describe (const Refusal& refusal) const
    {
        if (refusal.at == nullptr)
            return refusal.message;
        int line = 1, column = 1;
        for (const auto* q = start_; q < refusal.at; ++q)
        {
            if (*q == '\n')
            {
                ++line;
                column = 1;
            }
            else if ((static_cast<unsigned char> (*q) & 0xc0) != 0x80)
                ++column;
        }
        return refusal.message + " (line " + juce::String (line) + ", column " + juce::String (column) + ")";
    }

private:
    [[noreturn]] void malformed (const char* what) const { throw Refusal { juce::String ("malformed JSON: ") + what, p_ }; }
    [[noreturn]] static void refuse (const juce::String& what) { throw Refusal { what, nullptr }; }

    void skipSpace() noexcept
    {
        while (p_ != end_ && isJsonSpace (*p_))
            ++p_;
    }

    void askStopWhenDue()
    {
        if (++sinceStopCheck_ >= valuesBetweenStopChecks)
        {
            sinceStopCheck_ = 0;
            if (stop_.isCanceled())
                refuse ("JSON read stopped");
        }
    }

    void readValue (juce::var& out)
    {
        askStopWhenDue();
        skipSpace();
        if (p_ == end_)
            malformed ("unexpected end of the text");
        switch (*p_)
        {
            case '{':
                readObject (out);
                return;
            case '[':
                readArray (out);
                return;
            case '"':
            case '\'':
            {
                out = textOf (readString (*p_));
                return;
            }
            case 't':
                readWord ("true", out, true);
                return;
            case 'f':
                readWord ("false", out, false);
                return;
            case 'n':
                readWord ("null", out, juce::var());
                return;
            default:
                if (*p_ == '-' || isJsonDigit (*p_))
                {
                    readNumber (out);
                    return;
                }
                malformed ("unexpected character");
        }
    }

    // Checked again where it becomes text, as all outside bytes are.
    static juce::String textOf (std::string_view bytes) { return textFromUtf8 (bytes.data(), bytes.size()).value_or (juce::String()); }

    void readWord (std::string_view word, juce::var& out, const juce::var& value)
    {
        if ((size_t) (end_ - p_) < word.size() || std::string_view (p_, word.size()) != word)
            malformed ("unexpected character");
        p_ += word.size();
        out = value;
    }

    void enter()
    {
        if (++depth_ > maxNestingDepth)
            refuse ("JSON nested deeper than " + juce::String (maxNestingDepth) + " levels");
    }

    // Before an item of a container: true at its close (passed over).
    bool closesBeforeItem (char close, const char* cutShort)
    {
        skipSpace();
        if (p_ == end_)
            malformed (cutShort);
        if (*p_ != close)
            return false;
        ++p_;
        return true;
    }

    // After an item: true at the container's close, false at a comma (either
    // passed over); anything else is malformed.
    bool closesAfterItem (char close, const char* expected)
    {
        skipSpace();
        if (p_ != end_ && (*p_ == ',' || *p_ == close))
            return *p_++ == close;
        malformed (expected);
    }

    void readObject (juce::var& out)
    {
        enter();
        ++p_;
        auto* object = new juce::DynamicObject();
        out = juce::var (object);
        auto& properties = object->getProperties();
        int members = 0;
        while (! closesBeforeItem ('}', "unexpected end inside an object"))
        {
            if (*p_ != '"')
                malformed ("expected a member name in double quotes");
            // Each member is looked up among the earlier ones.
            if (++members > maxObjectMembers)
                refuse ("JSON object holds more than " + juce::String (maxObjectMembers) + " members");
            const auto name = identifierFor (readString ('"'));
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                malformed ("expected ':' after a member name");
            ++p_;
            juce::var value;
            readValue (value);
            properties.set (name, std::move (value));
            if (closesAfterItem ('}', "expected ',' or '}'"))
                break;
        }
        --depth_;
    }

    void readArray (juce::var& out)
    {
        enter();
        ++p_;
        out = juce::Array<juce::var>();
        auto* array = out.getArray();
        while (! closesBeforeItem (']', "unexpected end inside an array"))
        {
            juce::var element;
            readValue (element);
            array->add (std::move (element));
            if (closesAfterItem (']', "expected ',' or ']'"))
                break;
        }
        --depth_;
    }

    juce::Identifier identifierFor (std::string_view name)
    {
        if (name.empty())
            malformed ("a member name is empty");
        if (const auto known = names_.find (name); known != names_.end())
            return known->second;
        if ((int) names_.size() >= maxMemberNames)
            refuse ("JSON holds more than " + juce::String (maxMemberNames) + " different member names");
        juce::Identifier identifier (textOf (name));
        names_.emplace (std::string (name), identifier);
        return identifier;
    }

    // The four hexadecimal digits of a "\u" escape at p_ (past the 'u').
    int readEscapedUnit()
    {
        if (end_ - p_ < 4)
            malformed ("a \\u escape without four hexadecimal digits");
        int unit = 0;
        for (int k = 0; k < 4; ++k)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p_[k]);
            if (digit < 0)
                malformed ("a \\u escape without four hexadecimal digits");
            unit = unit * 16 + digit;
        }
        p_ += 4;
        return unit;
    }

    // The string that opens with `quote` at p_, as UTF-8 bytes: the text
    // itself when it holds no escape, else built in a buffer.
    std::string_view readString (char quote)
    {
        ++p_;
        const auto* first = p_;
        while (p_ != end_ && *p_ != quote && *p_ != '\\')
            ++p_;
        if (p_ == end_)
            malformed ("unexpected end inside a string");
        if (*p_ == quote)
            return { first, (size_t) (p_++ - first) };

        buffer_.assign (first, (size_t) (p_ - first));
        while (p_ != end_ && *p_ != quote)
        {
            if (*p_ != '\\')
            {
                buffer_ += *p_++;
                continue;
            }
            ++p_;
            if (p_ == end_)
                break;
            const char c = *p_++;
            switch (c)
            {
                case 'a': buffer_ += '\a'; break;
                case 'b': buffer_ += '\b'; break;
                case 'f': buffer_ += '\f'; break;
                case 'n': buffer_ += '\n'; break;
                case 'r': buffer_ += '\r'; break;
                case 't': buffer_ += '\t'; break;
                case 'u':
                {
                    const auto unit = readEscapedUnit();
                    if (unit == 0)
                        malformed ("a string holds an escaped NUL");
                    if (isHighSurrogate (unit) && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u')
                    {
                        const auto* pair = p_;
                        p_ += 2;
                        const auto low = readEscapedUnit();
                        if (isLowSurrogate (low))
                        {
                            appendUtf8 (buffer_, (juce::uint32) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
                            break;
                        }
                        p_ = pair;
                    }
                    if (isHighSurrogate (unit) || isLowSurrogate (unit))
                        refuse ("JSON holds half of an escaped surrogate pair");
                    appendUtf8 (buffer_, (juce::uint32) unit);
                    break;
                }
                default:
                    // '"', '\'', '\\', '/' and any other character stand for
                    // themselves; the bytes after a lead byte follow as they are.
                    buffer_ += c;
                    break;
            }
        }
        if (p_ == end_)
            malformed ("unexpected end inside a string");
        ++p_;
        return buffer_;
    }

    void readNumber (juce::var& out)
    {
        const auto* first = p_;
        const bool negative = *p_ == '-';
        if (negative && (++p_ == end_ || ! isJsonDigit (*p_)))
            malformed ("a '-' not followed by a digit");

        // Whole numbers are added up here; a negative one may reach 2^63.
        const auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max() + (negative ? 1 : 0);
        juce::uint64 magnitude = 0;
        bool fits = true;
        for (; p_ != end_ && isJsonDigit (*p_); ++p_)
        {
            const auto digit = (juce::uint64) (*p_ - '0');
            if (magnitude > (largest - digit) / 10)
                fits = false;
            else
                magnitude = magnitude * 10 + digit;
        }
        bool whole = true;
        if (p_ != end_ && *p_ == '.')
        {
            whole = false;
            for (++p_; p_ != end_ && isJsonDigit (*p_); ++p_) {}
        }
        const char* exponent = nullptr;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E'))
        {
            whole = false;
            exponent = ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || ! isJsonDigit (*p_))
                malformed ("an exponent without digits");
            for (; p_ != end_ && isJsonDigit (*p_); ++p_) {}
        }

        if (whole)
        {
            if (! fits)
                refuse ("JSON holds a whole number too large for 64 bits");
            // As the framework types it: an int while the magnitude fits 31 bits.
            const auto value = negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
            out = (magnitude >> 31) != 0 ? juce::var (value) : juce::var ((int) value);
            return;
        }
        out = readDouble (first, exponent);
    }

    // The number from `first` to p_, correctly rounded. Past the largest
    // double it is infinite and below the smallest it is zero, as the
    // framework reads it.
    double readDouble (const char* first, const char* exponent) const
    {
        double value = 0.0;
        const auto problem = std::from_chars (first, p_, value).ec;
        if (problem == std::errc())
            return value;
        if (problem != std::errc::result_out_of_range)
            malformed ("a number that cannot be read");
        const bool negative = *first == '-';
        return tenthPowerOf (first, exponent) >= 0 ? (negative ? -std::numeric_limits<double>::infinity()
                                                               : std::numeric_limits<double>::infinity())
                                                   : (negative ? -0.0 : 0.0);
    }

    // Where the first digit other than 0 stands, as a power of ten (0 for the
    // ones), taken as far as it decides between too large and too small.
    juce::int64 tenthPowerOf (const char* first, const char* exponent) const
    {
        constexpr juce::int64 far = juce::int64 (1) << 40;
        const auto* digitsEnd = exponent != nullptr ? exponent - 1 : p_;
        const auto* q = *first == '-' ? first + 1 : first;
        juce::int64 power = -1;
        juce::int64 wholeDigits = 0;
        for (; q != digitsEnd && isJsonDigit (*q); ++q)
            if (wholeDigits > 0 || *q != '0')
                ++wholeDigits;
        if (wholeDigits > 0)
            power = wholeDigits - 1;
        else if (q != digitsEnd && *q == '.')
            for (juce::int64 place = -1; ++q != digitsEnd; --place)
                if (*q != '0')
                {
                    power = place;
                    break;
                }
        if (exponent == nullptr)
            return power;
        const bool down = *exponent == '-';
        juce::int64 shift = 0;
        for (const auto* e = (*exponent == '-' || *exponent == '+') ? exponent + 1 : exponent; e != p_; ++e)
            shift = std::min (far, shift * 10 + (*e - '0'));
        return power + (down ? -shift : shift);
    }

    const char* start_;
    const char* p_;
    const char* end_;
    const CancelToken& stop_;
    int depth_ = 0;
    int sinceStopCheck_ = 0;
    std::string buffer_;
    std::unordered_map<std::string, juce::Identifier, NameHash, std::equal_to<>> names_;
};

void collectPoolWhenDue()
{
    if (namesSinceCollection.load (std::memory_order_relaxed) < namesBetweenPoolCollections)
        return;
    namesSinceCollection.store (0, std::memory_order_relaxed);
    juce::StringPool::getGlobalPool().garbageCollect();
}

bool checkedParse (const char* bytes, size_t size, juce::var& result, juce::String& error, const CancelToken& stop)
{
    if (! isValidUtf8 (bytes, size))
    {
        error = "JSON text is not valid UTF-8";
        return false;
    }
    collectPoolWhenDue();
    Reader reader (bytes, size, stop);
    try
    {
        result = reader.readDocument();
        namesSinceCollection.fetch_add (reader.namesMade(), std::memory_order_relaxed);
        return true;
    }
    catch (const Refusal& refusal)
    {
        namesSinceCollection.fetch_add (reader.namesMade(), std::memory_order_relaxed);
        result = juce::var();
        error = reader.describe (refusal);
        return false;
    }
}

juce::String tooLargeText (const char* what, juce::int64 bytes, juce::int64 maxBytes)
{
    return juce::String (what) + " of " + juce::String (bytes) + " bytes exceeds the limit of " + juce::String (maxBytes);
}
} // namespace

bool parse (const juce::String& text, juce::var& result, juce::String& error, juce::int64 maxBytes,
            const CancelToken& stop)
{
    result = juce::var();
    // The bytes as they are: getNumBytesAsUTF8 decodes, and stops early or
    // counts short on text that is not UTF-8.
    const auto bytes = std::strlen (text.toRawUTF8());
    if ((juce::int64) bytes > maxBytes)
    {
        error = tooLargeText ("JSON text", (juce::int64) bytes, maxBytes);
        return false;
    }
    return checkedParse (text.toRawUTF8(), bytes, result, error, stop);
}

bool parseFile (const juce::File& file, juce::var& result, juce::String& error, juce::int64 maxBytes,
                const CancelToken& stop)
{
    result = juce::var();
    // One open, checked through its descriptor (a FIFO under the name never
    // holds the read); the size is the open file's.
    juce::String why;
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
    {
        error = why;
        return false;
    }
    if (const auto size = opened.size(); size > maxBytes)
    {
        error = tooLargeText ("JSON file", size, maxBytes);
        return false;
    }
    juce::MemoryBlock block;
    if (! opened.readAll (block, maxBytes, why))
    {
        error = why.startsWith ("holds") ? tooLargeText ("JSON file", maxBytes + 1, maxBytes) : "cannot read " + file.getFullPathName();
        return false;
    }
    return parseBytes (static_cast<const char*> (block.getData()), block.getSize(), result, error, maxBytes, stop);
}

bool parseBytes (const char* bytes, size_t size, juce::var& result, juce::String& error, juce::int64 maxBytes,
                 const CancelToken& stop)
{
    result = juce::var();
    if ((juce::int64) size > maxBytes)
    {
        error = tooLargeText ("JSON text", (juce::int64) size, maxBytes);
        return false;
    }
    // A NUL would end the text early in JUCE's strings; JSON never holds one.
    if (size > 0 && std::memchr (bytes, 0, size) != nullptr)
    {
        error = "JSON text holds a NUL character";
        return false;
    }
    return checkedParse (bytes, size, result, error, stop);
}

juce::var parseOrVoid (const juce::String& text, juce::int64 maxBytes)
{
    juce::var result;
    juce::String error;
    parse (text, result, error, maxBytes);
    return result;
}
} // namespace plinova::boundedJson

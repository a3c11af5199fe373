/*
 * Collects the external data locations named in an ONNX model by searching its raw bytes for
 * matching protobuf fields, without walking the message tree. Each offset is tried as the start of
 * an entry, and only one that parses to its end and has the key "location" counts. The readers
 * share a cursor, pos, which they keep at or below end; the length checks rely on that.
 */
#include "analysis/OnnxExternalDataScan.h"

#include "platform/Utf8Text.h"

namespace plinova
{
namespace onnxExternalScan
{
// (13 << 3) | 2 is 106, the single byte 0x6a.
constexpr uint64_t kExternalDataTag = (13u << 3) | 2u; // field 13, length-delimited

bool readLength (const uint8_t* bytes, size_t end, size_t& pos, size_t& length)
{
    uint64_t value = 0;
    // Compared with the bytes that remain, not by adding to pos, so a huge length cannot overflow.
    // After success, pos + length is at most end.
    if (! readProtobufVarint (bytes, end, pos, value) || value > (uint64_t) (end - pos))
        return false;
    length = (size_t) value;
    return true;
}
} // namespace onnxExternalScan

bool readProtobufVarint (const uint8_t* bytes, size_t end, size_t& pos, uint64_t& value)
{
    uint64_t result = 0;
    size_t p = pos;
    // Ten groups of seven bits are enough for 64 bits. The lowest group comes first: 0xAC 0x02
    // gives 44 + (2 << 7) = 300.
    for (int i = 0; i < 10; ++i)
    {
        if (p >= end)
            return false;
        const uint8_t b = bytes[p++];
        result |= (uint64_t) (b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0)
        {
            // value and pos are written only on success, so after a failure the caller still has
            // the old position.
            value = result;
            pos = p;
            return true;
        }
    }
    return false;
}

bool skipProtobufField (const uint8_t* bytes, size_t end, size_t& pos, uint32_t wireType)
{
    switch (wireType)
    {
        case 0:
        {
            uint64_t ignored = 0;
            return readProtobufVarint (bytes, end, pos, ignored);
        }
        case 1:
        case 5:
        {
            const size_t width = wireType == 1 ? 8 : 4;
            if (end - pos < width)
                return false;
            pos += width;
            return true;
        }
        case 2:
        {
            size_t length = 0;
            if (! onnxExternalScan::readLength (bytes, end, pos, length))
                return false;
            pos += length;
            return true;
        }
        // Group markers and undefined wire types are refused, which makes the entry around them
        // fail to parse.
        default:
            return false;
    }
}

bool parseExternalDataEntry (const uint8_t* bytes, size_t length, bool& found, juce::String& value)
{
    found = false;
    value = {};
    size_t pos = 0;
    while (pos < length)
    {
        uint64_t tag = 0;
        if (! readProtobufVarint (bytes, length, pos, tag))
            return false;
        const auto field = tag >> 3;
        const auto wireType = (uint32_t) (tag & 7u);
        // Key and value may come in either order, so each is noted separately. If a field repeats,
        // the last value wins, while found stays set once any key matched.
        if ((field == 1 || field == 2) && wireType == 2)
        {
            size_t textLength = 0;
            if (! onnxExternalScan::readLength (bytes, length, pos, textLength))
                return false;
            // Text that is not UTF-8 reads as empty: no key, and a location
            // that is refused as missing.
            const auto text = textFromUtf8 ((const char*) bytes + pos, textLength).value_or (juce::String()).trim();
            pos += textLength;
            if (field == 1)
            {
                if (text == "location")
                    found = true;
            }
            else
            {
                value = text;
            }
            continue;
        }
        if (! skipProtobufField (bytes, length, pos, wireType))
            return false;
    }
    return pos == length;
}

bool scanExternalDataLocations (const uint8_t* bytes, size_t length, juce::StringArray& locations, juce::String& error)
{
    locations.clear();
    // i moves on by one byte even after a match, so entries are found at any nesting depth and
    // alignment. Bytes that merely look like the tag are dropped by the checks below.
    for (size_t i = 0; i < length; ++i)
    {
        size_t pos = i;
        uint64_t tag = 0;
        if (! readProtobufVarint (bytes, length, pos, tag) || tag != onnxExternalScan::kExternalDataTag)
            continue;
        size_t entryLength = 0;
        if (! onnxExternalScan::readLength (bytes, length, pos, entryLength))
            continue;
        bool found = false;
        juce::String value;
        if (! parseExternalDataEntry (bytes + pos, entryLength, found, value) || ! found)
            continue;
        // Slashes are unified before the duplicate check, so "a\b" and "a/b" are listed once.
        value = value.replaceCharacter ('\\', '/').trim();
        if (value.isEmpty())
        {
            // The first empty location ends the scan with an error; locations found before it stay
            // in the list. On success, error is left as the caller passed it.
            error = "ONNX Runtime stem model external data location is missing";
            return false;
        }
        locations.addIfNotAlreadyThere (value);
    }
    return true;
}
} // namespace plinova

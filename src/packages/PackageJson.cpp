/*
 * Writes juce::var trees as single-line JSON and passes parsing on to boundedJson together with
 * the caller's size limit. Writing walks the tree recursively into a JsonSink, which either
 * gathers the whole text for toText or hands it on in blocks for writeTo. Both ways share the same
 * walk, so they give the same bytes for the same value.
 */
#include "packages/PackageJson.h"

#include "platform/BoundedJson.h"
#include "platform/Utf8Text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace plinova
{
namespace
{
// The text goes into a std::string, which grows by doubling: appending to one
// juce::String reallocates to the exact size every time, so a large document
// took time in the square of its length. A stream target gets the text in
// blocks of this size.
constexpr size_t jsonFlushBytes = 64 * 1024;

// Without a stream, text grows until the caller takes it. With one, text holds what is not yet
// written, so a final flush is needed after the last append.
struct JsonSink
{
    std::string text;
    juce::OutputStream* stream = nullptr;
    bool ok = true;

    void append (const char* bytes, size_t count)
    {
        text.append (bytes, count);
        if (stream != nullptr && text.size() >= jsonFlushBytes)
            flush();
    }
    void append (const char* zeroTerminated) { append (zeroTerminated, std::strlen (zeroTerminated)); }
    void append (char c) { append (&c, 1); }
    void append (const juce::String& s) { append (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

    void flush()
    {
        if (stream != nullptr && ! text.empty())
        {
            // The write stands before "&& ok", so later blocks are still tried after a failure,
            // and one failed write keeps ok false to the end.
            ok = stream->write (text.data(), text.size()) && ok;
            text.clear();
        }
    }
};

void appendInteger (JsonSink& out, long long value)
{
    // The longest value, the lowest 64-bit one, takes 20 characters with its sign.
    char buffer[32];
    const int length = std::snprintf (buffer, sizeof (buffer), "%lld", value);
    out.append (buffer, (size_t) length);
}

// Quotes the text and escapes what JSON does not allow raw in a string: the quote, the back slash
// and the characters below 0x20. The rest goes out unescaped as UTF-8.
void writeJsonString (JsonSink& out, const juce::String& text)
{
    out.append ('"');
    auto p = text.getCharPointer();
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            break;
        switch (c)
        {
            case '"':  out.append ("\\\"", 2); break;
            case '\\': out.append ("\\\\", 2); break;
            case 8:    out.append ("\\b", 2); break;
            case 9:    out.append ("\\t", 2); break;
            case 10:   out.append ("\\n", 2); break;
            case 12:   out.append ("\\f", 2); break;
            case 13:   out.append ("\\r", 2); break;
            default:
                if (c < 0x20)
                {
                    out.append ("\\u", 2);
                    out.append (juce::String::toHexString ((int) c).paddedLeft ('0', 4));
                }
                else if (c < 0x80)
                {
                    out.append ((char) c);
                }
                else
                {
                    // Each character as UTF-8, exactly as the framework writes it.
                    char encoded[8] = {};
                    juce::CharPointer_UTF8 target (encoded);
                    target.write (c);
                    out.append (encoded, (size_t) (target.getAddress() - encoded));
                }
                break;
        }
    }
    out.append ('"');
}

// Calls itself for array elements and object properties, one stack level per nesting level, so the
// value must not contain itself. Kinds JSON has no form for, such as methods or binary data,
// become null, which keeps the document parseable.
void writeJsonValue (JsonSink& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out.append ("null", 4);
    else if (value.isBool())
        out.append ((bool) value ? "true" : "false");
    else if (value.isInt())
        appendInteger (out, (int) value);
    else if (value.isInt64())
        appendInteger (out, (juce::int64) value);
    else if (value.isDouble())
        out.append (PackageJson::formatDouble ((double) value));
    else if (value.isString())
        writeJsonString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out.append ('[');
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out.append (", ", 2);
            writeJsonValue (out, array->getReference (i));
        }
        out.append (']');
    }
    else if (auto* object = value.getDynamicObject())
    {
        out.append ('{');
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out.append (", ", 2);
            first = false;
            writeJsonString (out, property.name.toString());
            out.append (": ", 2);
            writeJsonValue (out, property.value);
        }
        out.append ('}');
    }
    else
        out.append ("null", 4);
}
} // namespace

juce::String PackageJson::toText (const juce::var& value)
{
    JsonSink out;
    writeJsonValue (out, value);
    // Written from the program's own text, character by character.
    return textFromUtf8 (out.text.data(), out.text.size()).value_or (juce::String());
}

bool PackageJson::writeTo (juce::OutputStream& stream, const juce::var& value)
{
    JsonSink out;
    out.stream = &stream;
    writeJsonValue (out, value);
    // Sends the tail that never reached jsonFlushBytes; ok is final only after this.
    out.flush();
    return out.ok;
}

// Fixed notation with 15 decimals, then shortened: 0.5 goes from "0.500000000000000" to "0.5", and
// 2.0 through "2." to "2", which no longer shows that it was a double. Anything that rounds to
// zero at 15 decimals, such as 1e-16, is written as "0".
juce::String PackageJson::formatDouble (double value)
{
    // JSON has no literal for NaN or infinity.
    if (! std::isfinite (value))
        return "null";

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.15f", value);
    juce::String text (buffer);
    // Zeros may go only behind a decimal point; without this test "100" would shrink to "1".
    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    // Negative zero and tiny negative values such as -1e-16 arrive here as "-0".
    if (text == "-0")
        text = "0";
    return text;
}

bool PackageJson::parse (const juce::String& text, juce::var& result, juce::String& error,
                         juce::int64 maxBytes)
{
    return boundedJson::parse (text, result, error, maxBytes);
}

bool PackageJson::parseFile (const juce::File& file, juce::var& result, juce::String& error,
                             juce::int64 maxBytes)
{
    return boundedJson::parseFile (file, result, error, maxBytes);
}
} // namespace plinova

#include "packages/PackageJson.h"

#include <cmath>
#include <cstdio>

namespace plinova
{
namespace
{
// Nesting depth of JSON text, ignoring brackets inside strings; -1 once it passes the limit.
int nestingDepthWithin (const char* text, size_t size, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return -1;
            deepest = std::max (deepest, depth);
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}
} // namespace

juce::String PackageJson::toText (const juce::var& value)
{
    juce::String out;
    write (out, value);
    return out;
}

juce::String PackageJson::formatDouble (double value)
{
    if (! std::isfinite (value))
        return "null";

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.15f", value);
    juce::String text (buffer);
    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    if (text == "-0")
        text = "0";
    return text;
}

void PackageJson::writeString (juce::String& out, const juce::String& text)
{
    juce::String escaped;
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 2);
    escaped << '"';
    for (auto c : text)
    {
        switch (c)
        {
            case '"':  escaped << "\\\""; break;
            case '\\': escaped << "\\\\"; break;
            case 8:    escaped << "\\b"; break;
            case 9:    escaped << "\\t"; break;
            case 10:   escaped << "\\n"; break;
            case 12:   escaped << "\\f"; break;
            case 13:   escaped << "\\r"; break;
            default:
                if (c < 0x20)
                    escaped << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    escaped << juce::String::charToString (c);
                break;
        }
    }
    escaped << '"';
    out << escaped;
}

void PackageJson::write (juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isInt())
        out << juce::String ((int) value);
    else if (value.isInt64())
        out << juce::String ((juce::int64) value);
    else if (value.isDouble())
        out << formatDouble ((double) value);
    else if (value.isString())
        writeString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            write (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ", ";
            first = false;
            writeString (out, property.name.toString());
            out << ": ";
            write (out, property.value);
        }
        out << '}';
    }
    else
        out << "null";
}

bool PackageJson::parse (const juce::String& text, juce::var& result, juce::String& error,
                         juce::int64 maxBytes)
{
    result = juce::var();
    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
    {
        error = "JSON text of " + juce::String (bytes) + " bytes exceeds the limit of " + juce::String (maxBytes);
        return false;
    }
    if (nestingDepthWithin (text.toRawUTF8(), (size_t) bytes, maxNestingDepth) < 0)
    {
        error = "JSON nested deeper than " + juce::String (maxNestingDepth) + " levels";
        return false;
    }
    const auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
    {
        result = juce::var();
        error = "malformed JSON: " + parsed.getErrorMessage();
        return false;
    }
    return true;
}

bool PackageJson::parseFile (const juce::File& file, juce::var& result, juce::String& error,
                             juce::int64 maxBytes)
{
    result = juce::var();
    if (! file.existsAsFile())
    {
        error = "file not found: " + file.getFullPathName();
        return false;
    }
    if (file.getSize() > maxBytes)
    {
        error = "JSON file of " + juce::String (file.getSize()) + " bytes exceeds the limit of " + juce::String (maxBytes);
        return false;
    }
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    return parse (block.toString(), result, error, maxBytes);
}
} // namespace plinova

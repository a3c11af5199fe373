#include "packages/PackageJson.h"

#include "platform/BoundedJson.h"

#include <cmath>
#include <cstdio>

namespace plinova
{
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
    return boundedJson::parse (text, result, error, maxBytes);
}

bool PackageJson::parseFile (const juce::File& file, juce::var& result, juce::String& error,
                             juce::int64 maxBytes)
{
    return boundedJson::parseFile (file, result, error, maxBytes);
}
} // namespace plinova

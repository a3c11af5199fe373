#include "platform/ChildFileWithin.h"

namespace plinova
{
namespace
{
// The pieces between forward slashes: none empty, ".", or "..", no back
// slash, no NUL, no drive. A leading "~" is allowed here: the join below
// reads it as part of a name.
bool hasOnlyPlainPieces (const juce::String& path)
{
    if (path.isEmpty() || path.containsChar ('\\') || path.containsChar (0) || path.startsWithChar ('/'))
        return false;
    if (path.length() >= 2 && path[1] == ':' && juce::CharacterFunctions::isLetter (path[0]))
        return false;

    int start = 0;
    for (;;)
    {
        const int slash = path.indexOfChar (start, '/');
        const auto piece = path.substring (start, slash < 0 ? path.length() : slash);
        if (piece.isEmpty() || piece == "." || piece == "..")
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}
} // namespace

bool isPlainRelativePath (const juce::String& path)
{
    return ! path.startsWithChar ('~') && hasOnlyPlainPieces (path);
}

juce::File childFileWithin (const juce::File& root, const juce::String& relativePath)
{
    const auto rootPath = root.getFullPathName();
    if (rootPath.isEmpty() || ! hasOnlyPlainPieces (relativePath))
        return {};

    // Appended as written: the root is a full path, so juce::File reads the
    // whole as one (getChildFile would take a leading "~" for a home folder).
    const auto file = juce::File (rootPath.endsWithChar ('/') ? rootPath + relativePath : rootPath + "/" + relativePath);
    if (! file.isAChildOf (root))
        return {};

    return file;
}

juce::File siblingFileWithin (const juce::File& file, const juce::String& name)
{
    return childFileWithin (file.getParentDirectory(), name);
}

juce::File withFileExtensionWithin (const juce::File& file, const juce::String& extension)
{
    const auto dotted = extension.isEmpty() || extension.startsWithChar ('.') ? extension : "." + extension;
    return siblingFileWithin (file, file.getFileNameWithoutExtension() + dotted);
}

juce::File nonexistentChildFileWithin (const juce::File& folder, const juce::String& prefix, const juce::String& suffix,
                                       bool putNumbersInBrackets)
{
    auto file = childFileWithin (folder, prefix + suffix);
    if (file == juce::File() || ! file.exists())
        return file;

    // As File::getNonexistentChildFile numbers a name.
    int number = 1;
    auto stem = prefix;
    if (stem.trim().endsWithChar (')'))
    {
        putNumbersInBrackets = true;
        const auto open = stem.lastIndexOfChar ('(');
        const auto close = stem.lastIndexOfChar (')');
        if (open > 0 && close > open && stem.substring (open + 1, close).containsOnly ("0123456789"))
        {
            number = stem.substring (open + 1, close).getIntValue();
            stem = stem.substring (0, open);
        }
    }
    for (int tries = 0; tries < 100000; ++tries)
    {
        auto name = stem;
        if (putNumbersInBrackets)
            name << '(' << ++number << ')';
        else
        {
            if (juce::CharacterFunctions::isDigit (stem.getLastCharacter()))
                name << '_';
            name << ++number;
        }
        file = childFileWithin (folder, name + suffix);
        if (file == juce::File() || ! file.exists())
            return file;
    }
    return {};
}
} // namespace plinova

#include "platform/ChildFileWithin.h"

namespace plinova
{
namespace
{
// The pieces between forward slashes: none empty, ".", or "..", no back
// slash, no NUL, no drive. A leading "~" is allowed here: the join below
// reads it as part of a name. One walk over the characters: a path from
// outside may be megabytes long.
bool hasOnlyPlainPieces (const juce::String& path)
{
    auto p = path.getCharPointer();
    if (p.isEmpty() || *p == '/')
        return false;
    if (juce::CharacterFunctions::isLetter (*p) && p[1] == ':')
        return false;

    int pieceLength = 0;
    bool allDots = true;
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0 || c == '/')
        {
            if (pieceLength == 0 || (allDots && pieceLength <= 2))
                return false;
            if (c == 0)
                return true;
            pieceLength = 0;
            allDots = true;
            continue;
        }
        if (c == '\\')
            return false;
        ++pieceLength;
        allDots = allDots && c == '.';
    }
}

juce::File appendedTo (const juce::File& folder, const juce::String& relativePath)
{
    // Appended as written: the folder is a full path, so juce::File reads the
    // whole as one (getChildFile would take a leading "~" for a home folder).
    const auto folderPath = folder.getFullPathName();
    return juce::File (folderPath.endsWithChar ('/') ? folderPath + relativePath : folderPath + "/" + relativePath);
}
} // namespace

bool isPlainRelativePath (const juce::String& path)
{
    return ! path.startsWithChar ('~') && hasOnlyPlainPieces (path);
}

juce::File childFileWithin (const juce::File& root, const juce::String& relativePath)
{
    if (root.getFullPathName().isEmpty() || ! hasOnlyPlainPieces (relativePath))
        return {};

    // Plain pieces cannot climb out, so the joined path still begins with the
    // root's. Checked by its text: File::isAChildOf walks up one folder per
    // call, in time and stack depth as many as the path has pieces.
    const auto file = appendedTo (root, relativePath);
    const auto rootPath = root.getFullPathName();
    if (! file.getFullPathName().startsWith (rootPath.endsWithChar ('/') ? rootPath : rootPath + "/"))
        return {};

    return file;
}

bool isLocalFileName (const juce::String& name)
{
    // NUL ends a juce::String, so a name holding one is cut short there;
    // it cannot name a file either way.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
}

juce::File childFileNamed (const juce::File& folder, const juce::String& name)
{
    if (folder.getFullPathName().isEmpty() || ! isLocalFileName (name))
        return {};
    return appendedTo (folder, name);
}

juce::File siblingFileWithin (const juce::File& file, const juce::String& name)
{
    return childFileNamed (file.getParentDirectory(), name);
}

juce::File withFileExtensionWithin (const juce::File& file, const juce::String& extension)
{
    const auto dotted = extension.isEmpty() || extension.startsWithChar ('.') ? extension : "." + extension;
    return siblingFileWithin (file, file.getFileNameWithoutExtension() + dotted);
}

juce::File nonexistentChildFileWithin (const juce::File& folder, const juce::String& prefix, const juce::String& suffix,
                                       bool putNumbersInBrackets)
{
    auto file = childFileNamed (folder, prefix + suffix);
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
        file = childFileNamed (folder, name + suffix);
        if (file == juce::File() || ! file.exists())
            return file;
    }
    return {};
}
} // namespace plinova

#include "platform/ChildFileWithin.h"

namespace plinova
{
bool isPlainRelativePath (const juce::String& path)
{
    if (path.isEmpty() || path.containsChar ('\\') || path.containsChar (0))
        return false;
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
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

juce::File childFileWithin (const juce::File& root, const juce::String& relativePath)
{
    if (root.getFullPathName().isEmpty() || ! isPlainRelativePath (relativePath))
        return {};

    const auto file = root.getChildFile (relativePath);
    if (! file.isAChildOf (root))
        return {};

    return file;
}
} // namespace plinova

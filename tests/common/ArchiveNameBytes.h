#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace plinova::test
{
// An entry name no honest writer makes: "media/assets/", the overlong form of
// 'A' (E0 81 81) a thousand times, ".wav". An archive is written with the
// ASCII stand-in of the same length, then its bytes are swapped in place.
inline std::string overlongEntryName()
{
    std::string name = "media/assets/";
    for (int i = 0; i < 1000; ++i)
        name += "\xe0\x81\x81";
    return name + ".wav";
}

inline juce::String overlongEntryStandIn()
{
    return "media/assets/" + juce::String::repeatedString ("Q", 3000) + ".wav";
}

// Replaces every run of `from` in the file with `to`, a run of the same length;
// false when the file holds none.
inline bool replaceBytesInFile (const juce::File& file, const std::string& from, const std::string& to)
{
    juce::MemoryBlock block;
    if (from.size() != to.size() || ! file.loadFileAsData (block))
        return false;
    std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    bool found = false;
    for (auto at = bytes.find (from); at != std::string::npos; at = bytes.find (from, at + to.size()))
    {
        bytes.replace (at, from.size(), to);
        found = true;
    }
    return found && file.replaceWithData (bytes.data(), bytes.size());
}

// Swaps the stand-in for the overlong name in an archive written with it.
inline bool giveOverlongEntryName (const juce::File& archive)
{
    return replaceBytesInFile (archive, overlongEntryStandIn().toStdString(), overlongEntryName());
}
} // namespace plinova::test

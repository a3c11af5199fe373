#pragma once

#include "platform/SeededStringHash.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plinova
{
// The search-folder index of a RUR Stinger import: the files found under the
// search folders by their lower-cased file name (extension included), each
// name's files in the order they were added. A scan adds tens of thousands of
// files and looks up a few dozen names, so files are kept as folder and name
// bytes and only become juce::File objects when looked up.
class RurStingerMediaIndex
{
public:
    // A file by the path of its folder (as walkFileNamesBelow gives it) and
    // its name, both raw UTF-8 bytes.
    void add (const std::string& folderPath, std::string_view fileName);

    // The files named fileName in any letter case, in the order added.
    std::vector<juce::File> filesNamed (const juce::String& fileName) const;

    size_t numberOfNames() const noexcept { return chains.size(); }
    size_t numberOfFiles() const noexcept { return entries.size(); }

private:
    struct Entry
    {
        uint32_t folder = 0;
        uint32_t next = 0; // the next file of the same name, or noEntry
        std::string name;
    };
    struct Chain
    {
        uint32_t first = 0;
        uint32_t last = 0;
    };
    static constexpr uint32_t noEntry = 0xffffffffu;

    // The lower-cased key of a name; pure ASCII is lowered byte by byte, as
    // juce::String::toLowerCase would, and anything else goes through it.
    // False when the name is not UTF-8 text.
    static bool lowerCaseKey (std::string_view name, std::string& key);

    std::vector<std::string> folders;
    std::vector<Entry> entries;
    std::unordered_map<std::string, Chain, SeededStringHash> chains;
    std::string scratchKey;
};
} // namespace plinova

#include "packages/RurStingerMediaIndex.h"

#include "platform/DirectoryListing.h"

namespace plinova
{
void RurStingerMediaIndex::lowerCaseKey (std::string_view name, std::string& key)
{
    key.assign (name);
    for (auto& c : key)
    {
        if (static_cast<unsigned char> (c) >= 0x80)
        {
            key = juce::String (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size()))
                      .toLowerCase()
                      .toStdString();
            return;
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    }
}

void RurStingerMediaIndex::add (const std::string& folderPath, std::string_view fileName)
{
    // A walk hands over the files of one folder together: one copy of its path for all of them.
    if (folders.empty() || folders.back() != folderPath)
        folders.push_back (folderPath);
    const auto added = static_cast<uint32_t> (entries.size());
    entries.push_back ({ static_cast<uint32_t> (folders.size() - 1), noEntry, std::string (fileName) });

    lowerCaseKey (fileName, scratchKey);
    const auto [chain, isNew] = chains.try_emplace (scratchKey, Chain { added, added });
    if (! isNew)
    {
        entries[chain->second.last].next = added;
        chain->second.last = added;
    }
}

std::vector<juce::File> RurStingerMediaIndex::filesNamed (const juce::String& fileName) const
{
    std::string key;
    lowerCaseKey (fileName.toStdString(), key);
    std::vector<juce::File> files;
    const auto chain = chains.find (key);
    if (chain == chains.end())
        return files;
    for (auto at = chain->second.first; at != noEntry; at = entries[at].next)
    {
        const auto& entry = entries[at];
        const auto path = joinWalkedPath (folders[entry.folder], entry.name);
        // The walk gives absolute, clean paths: no need for the File constructor's parsing.
        files.push_back (juce::File::createFileWithoutCheckingPath (juce::String (juce::CharPointer_UTF8 (path.c_str()))));
    }
    return files;
}
} // namespace plinova

#include "packages/RurStingerMediaIndex.h"

#include "platform/DirectoryListing.h"
#include "platform/Utf8Text.h"

namespace plinova
{
bool RurStingerMediaIndex::lowerCaseKey (std::string_view name, std::string& key)
{
    key.assign (name);
    for (auto& c : key)
    {
        if (static_cast<unsigned char> (c) >= 0x80)
        {
            const auto text = textFromUtf8 (name.data(), name.size());
            if (! text.has_value())
                return false;
            key = text->toLowerCase().toStdString();
            return true;
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    }
    return true;
}

void RurStingerMediaIndex::add (const std::string& folderPath, std::string_view fileName)
{
    // A name that is not UTF-8 text is no name a bank file can give.
    if (! lowerCaseKey (fileName, scratchKey))
        return;
    // A walk hands over the files of one folder together: one copy of its path for all of them.
    if (folders.empty() || folders.back() != folderPath)
        folders.push_back (folderPath);
    const auto added = static_cast<uint32_t> (entries.size());
    entries.push_back ({ static_cast<uint32_t> (folders.size() - 1), noEntry, std::string (fileName) });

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
    if (! lowerCaseKey (fileName.toStdString(), key))
        return {};
    std::vector<juce::File> files;
    const auto chain = chains.find (key);
    if (chain == chains.end())
        return files;
    for (auto at = chain->second.first; at != noEntry; at = entries[at].next)
    {
        const auto& entry = entries[at];
        const auto path = joinWalkedPath (folders[entry.folder], entry.name);
        // The walk gives absolute, clean paths: no need for the File constructor's parsing.
        // A folder above whose name is not UTF-8 text gives no path.
        if (auto text = textFromUtf8 (path.data(), path.size()))
            files.push_back (juce::File::createFileWithoutCheckingPath (*text));
    }
    return files;
}
} // namespace plinova

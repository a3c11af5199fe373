#include "packages/RurStingerMediaResolution.h"

#include "import/pipeline/AudioFolderScanner.h"
#include "platform/ChildFileWithin.h"
#include "platform/DirectoryListing.h"

#include <set>

namespace plinova
{
namespace rurStingerMediaDetail
{
// The importable-extension test on the path text itself, so a Windows path is
// never turned into a file of this machine.
bool hasSupportedExtension (const juce::String& fileText)
{
    const auto name = fileNameFromAnyPath (fileText);
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 && supportedAudioExtensions().contains (name.substring (dot).toLowerCase());
}

// A recorded absolute path that can name a file here: only a POSIX path can.
juce::File existingFileAt (const juce::String& absolutePathText)
{
    if (! absolutePathText.startsWithChar ('/'))
        return {};
    const juce::File file (absolutePathText);
    return file.existsAsFile() ? file : juce::File();
}
// The file a relative file text names beside the bank file. Its leading ".."
// pieces climb from the bank's folder, as the bank's own machine read them
// (..\Audio\a.wav lies in a sibling folder); what follows must be a plain
// relative path below where they lead, or there is no such file (a leading
// "~" begins a name there, not the home folder).
juce::File fileBesideBank (const juce::File& stgFolder, const juce::String& fileText)
{
    auto folder = stgFolder;
    const auto text = fileText.replaceCharacter ('\\', '/');
    auto p = text.getCharPointer();
    for (;;)
    {
        if (p[0] == '.' && p[1] == '.' && p[2] == '/')
        {
            folder = folder.getParentDirectory();
            p += 3;
        }
        else if (p[0] == '.' && p[1] == '/')
        {
            p += 2;
        }
        else
        {
            break;
        }
    }
    return childFileWithin (folder, juce::String (p));
}
} // namespace rurStingerMediaDetail

RurStingerMediaIndex indexMediaFolderByFileName (const std::vector<juce::File>& searchFolders, bool recursive,
                                                 const std::function<bool()>& shouldCancel)
{
    RurStingerMediaIndex index;
    for (const auto& folder : searchFolders)
    {
        if (! folder.isDirectory())
            continue;
        bool canceled = false;
        walkFileNamesBelow (folder, recursive, [&] (const std::string& folderPath, std::string_view fileName) {
            if (shouldCancel && shouldCancel())
            {
                canceled = true;
                return false;
            }
            index.add (folderPath, fileName);
            return true;
        });
        if (canceled)
            break;
    }
    return index;
}

RurStingerMediaResolution resolveRurStingerMedia (const RurStingerBankFile& bankFile, const juce::File& stgFile,
                                                  const std::vector<juce::File>& searchFolders, bool recursive,
                                                  const std::function<bool()>& shouldCancel)
{
    using namespace rurStingerMediaDetail;
    RurStingerMediaResolution resolution;
    const auto stgFolder = stgFile.getParentDirectory();
    const bool stgFolderExists = stgFolder.isDirectory();
    const auto index = searchFolders.empty() ? RurStingerMediaIndex()
                                             : indexMediaFolderByFileName (searchFolders, recursive, shouldCancel);

    for (const auto& button : bankFile.buttons)
    {
        if (! hasSupportedExtension (button.fileText))
        {
            resolution.unsupported.push_back (button);
            continue;
        }
        if (const auto recorded = existingFileAt (button.fileReference); recorded != juce::File())
        {
            resolution.resolved.push_back ({ button, recorded });
            continue;
        }
        if (! isRurAbsolutePathText (button.fileText) && stgFolderExists)
        {
            const auto beside = fileBesideBank (stgFolder, button.fileText);
            if (beside.existsAsFile())
            {
                resolution.resolved.push_back ({ button, beside });
                continue;
            }
        }
        const auto found = index.filesNamed (fileNameFromAnyPath (button.fileText));
        if (found.empty())
            resolution.missing.push_back (button);
        else if (found.size() == 1)
            resolution.resolved.push_back ({ button, found.front() });
        else
            resolution.ambiguous.push_back (button);
    }
    return resolution;
}

RurStingerStageSources collectRurStageSources (const std::vector<RurStingerButton>& buttons,
                                               const std::vector<RurStingerPlacement>& placements,
                                               const std::vector<RurStingerResolvedMedia>& resolved,
                                               const std::function<juce::String (const juce::File&)>& keyOf)
{
    std::set<int32_t> placedNumbers;
    for (const auto& p : placements)
        if (p.buttonIndex >= 0 && p.buttonIndex < static_cast<int> (buttons.size()))
            placedNumbers.insert (buttons[static_cast<size_t> (p.buttonIndex)].number);

    RurStingerStageSources out;
    for (const auto& r : resolved)
        if (placedNumbers.count (r.button.number) != 0)
            out.fileByNumber[r.button.number] = r.file;

    std::set<juce::String> keys;
    for (const auto& [number, file] : out.fileByNumber)
    {
        juce::ignoreUnused (number);
        if (keys.insert (keyOf ? keyOf (file) : file.getFullPathName()).second)
            out.sources.push_back (file);
    }
    return out;
}
} // namespace plinova

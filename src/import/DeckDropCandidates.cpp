/*
 * Turns dropped paths into groups of audio files in one pass, spending a shared budget of files
 * and folders as it goes. A cancel or a spent budget ends the pass early, and what was gathered
 * until then is still returned with the matching flag set.
 */
#include "import/DeckDropCandidates.h"

#include "import/pipeline/AudioFolderScanner.h"

namespace plinova::deckdrop
{
int32_t Candidates::fileCount() const
{
    int32_t n = 0;
    for (const auto& group : groups)
        n += (int32_t) group.files.size();
    return n;
}

Candidates collectCandidates (const juce::StringArray& paths, int fileLimit, int folderLimit,
                              const std::function<bool()>& isCanceled)
{
    Candidates out;
    int filesLeft = fileLimit, foldersLeft = folderLimit;
    Group* looseGroup = nullptr;

    for (const auto& path : paths)
    {
        if (isCanceled && isCanceled())
        {
            out.canceled = true;
            break;
        }
        // Tested only when another path is waiting, so loose files that exactly use up the budget
        // with the last path do not set the flag.
        if (filesLeft <= 0 || foldersLeft <= 0)
        {
            out.limitReached = true;
            break;
        }
        const juce::File item (path);
        if (item.isDirectory())
        {
            // The reset also matters because the push_back below may move the groups and leave the
            // pointer dangling.
            looseGroup = nullptr; // a folder in between starts a new loose-file group
            AudioFolderScanner scanner (filesLeft, foldersLeft);
            const auto scan = scanner.scan (item, true, [&] (int, int) {
                // Passes a cancel on to the scanner, so it can take effect inside a large folder.
                if (isCanceled && isCanceled())
                    scanner.stop.store (true);
            });
            filesLeft -= scan.filesSeen;
            foldersLeft -= scan.dirs;
            out.unsupported += scan.nonAudioFiles;
            out.limitReached = out.limitReached || scan.limitReached;
            // Added before the cancel and limit checks, so a partly scanned folder keeps its
            // files.
            out.groups.push_back ({ item.getFullPathName(), scan.files });
            if (scan.cancelled)
            {
                out.canceled = true;
                break;
            }
            if (scan.limitReached)
                break;
            continue;
        }
        if (item.existsAsFile() && isSupportedAudioFile (item))
        {
            if (looseGroup == nullptr)
            {
                out.groups.push_back ({});
                looseGroup = &out.groups.back();
            }
            looseGroup->files.add (item);
            --filesLeft;
            continue;
        }
        ++out.unsupported;
    }
    return out;
}
} // namespace plinova::deckdrop

/*
 * Lists the files of one folder, or walks a whole tree, with readdir. Both share the same entry
 * classification, and walkFilesBelow is a thin layer over walkFileNamesBelow that turns each raw
 * path into a juce::File. The walk keeps its pending folders in a vector used as a stack, so a
 * deep tree costs heap memory and not call depth. Each folder is read to its end and closed before
 * the next is opened, so a walk holds one directory open at a time.
 */
#include "platform/DirectoryListing.h"

#include "platform/Utf8Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace plinova
{
namespace directoryListingDetail
{
bool isDotOrDotDot (const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// What a directory entry is, links followed; a stat (relative to the open
// folder, so no path is built) only when the entry's type does not say.
void entryKind (DIR* dir, const dirent& entry, bool& isFile, bool& isFolder)
{
    // When the stat below fails, as for a link whose target is gone, these values stand: both are
    // false and the entry is skipped by every caller.
    isFile = entry.d_type == DT_REG;
    isFolder = entry.d_type == DT_DIR;
    if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN)
    {
        struct stat info {};
        if (fstatat (dirfd (dir), entry.d_name, &info, 0) == 0)
        {
            isFile = S_ISREG (info.st_mode);
            isFolder = S_ISDIR (info.st_mode);
        }
    }
}
} // namespace directoryListingDetail

juce::StringArray listFileNamesInFolder (const juce::File& folder)
{
    using namespace directoryListingDetail;
    juce::StringArray names;
    DIR* dir = opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return names;
    while (const auto* entry = readdir (dir))
    {
        if (isDotOrDotDot (entry->d_name))
            continue;
        bool isFile = false, isFolder = false;
        entryKind (dir, *entry, isFile, isFolder);
        if (! isFile)
            continue;
        if (auto name = textFromUtf8 (entry->d_name, std::strlen (entry->d_name)))
            names.add (*name);
    }
    closedir (dir);
    return names;
}

std::string joinWalkedPath (std::string_view folderPath, std::string_view fileName)
{
    std::string path;
    path.reserve (folderPath.size() + 1 + fileName.size());
    path.append (folderPath);
    // Only a missing slash is added: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
    if (path.empty() || path.back() != '/')
        path.push_back ('/');
    path.append (fileName);
    return path;
}

void walkFileNamesBelow (const juce::File& folder, bool recursive,
                         const std::function<bool (const std::string& folderPath, std::string_view fileName)>& visit)
{
    using namespace directoryListingDetail;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> pending { folder.getFullPathName().toStdString() };
    // Filled per folder, then stacked in reverse. With sub-folders "a" and "b", "b" is pushed
    // first and "a" is popped next, so everything below "a" comes before "b".
    std::vector<std::string> subFolders;
    while (! pending.empty())
    {
        // Moved out before the pop, since the popped element is destroyed and the path is still
        // needed for every visit and join in this folder.
        const auto path = std::move (pending.back());
        pending.pop_back();
        DIR* dir = opendir (path.c_str());
        if (dir == nullptr)
            continue;
        // The identity of the open folder itself, so a link loop is caught
        // without a second lookup of its path.
        struct stat folderInfo {};
        // insert reports false for an identity already in the set, so a folder reached by a second
        // route is closed unread and its files are visited once.
        if (fstat (dirfd (dir), &folderInfo) != 0 || ! visited.insert ({ folderInfo.st_dev, folderInfo.st_ino }).second)
        {
            closedir (dir);
            continue;
        }
        subFolders.clear();
        bool stop = false;
        while (const auto* entry = readdir (dir))
        {
            if (isDotOrDotDot (entry->d_name))
                continue;
            bool isFile = false, isFolder = false;
            entryKind (dir, *entry, isFile, isFolder);
            // A stop request only leaves the inner loop, so that the directory is still closed
            // before the function returns.
            if (isFile && ! visit (path, std::string_view (entry->d_name)))
            {
                stop = true;
                break;
            }
            if (isFolder && recursive)
                subFolders.push_back (joinWalkedPath (path, entry->d_name));
        }
        closedir (dir);
        if (stop)
            return;
        // Reversed onto the stack so sub-folders are walked in listing order.
        pending.insert (pending.end(), std::make_move_iterator (subFolders.rbegin()),
                        std::make_move_iterator (subFolders.rend()));
    }
}

void walkFilesBelow (const juce::File& folder, bool recursive,
                     const std::function<bool (const juce::File&)>& visit)
{
    walkFileNamesBelow (folder, recursive, [&visit] (const std::string& folderPath, std::string_view fileName) {
        // The path is absolute and clean already: skip the File constructor's parsing.
        const auto path = joinWalkedPath (folderPath, fileName);
        const auto text = textFromUtf8 (path.data(), path.size());
        // A path that is not UTF-8 answers true without calling visit: false would end the whole
        // walk instead of passing over one file.
        return ! text.has_value() || visit (juce::File::createFileWithoutCheckingPath (*text));
    });
}
} // namespace plinova

#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace plinova
{
juce::StringArray listFileNamesInFolder (const juce::File& folder)
{
    juce::StringArray names;
    const auto path = folder.getFullPathName().toStdString();
    DIR* dir = opendir (path.c_str());
    if (dir == nullptr)
        return names;
    while (const auto* entry = readdir (dir))
    {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat info {};
            isFile = stat ((path + "/" + name).c_str(), &info) == 0 && S_ISREG (info.st_mode);
        }
        if (isFile)
            names.add (juce::String (juce::CharPointer_UTF8 (name)));
    }
    closedir (dir);
    return names;
}

void walkFilesBelow (const juce::File& folder, bool recursive,
                     const std::function<bool (const juce::File&)>& visit)
{
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> pending { folder.getFullPathName().toStdString() };
    while (! pending.empty())
    {
        const auto path = std::move (pending.back());
        pending.pop_back();
        struct stat folderInfo {};
        if (stat (path.c_str(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
            continue;
        if (! visited.insert ({ folderInfo.st_dev, folderInfo.st_ino }).second)
            continue;
        DIR* dir = opendir (path.c_str());
        if (dir == nullptr)
            continue;
        std::vector<std::string> subFolders;
        const std::string prefix = path == "/" ? std::string() : path;
        bool stop = false;
        while (const auto* entry = readdir (dir))
        {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const auto child = prefix + "/" + name;
            bool isFile = entry->d_type == DT_REG;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            {
                struct stat info {};
                if (stat (child.c_str(), &info) == 0)
                {
                    isFile = S_ISREG (info.st_mode);
                    isFolder = S_ISDIR (info.st_mode);
                }
            }
            // The path is absolute and clean already: skip the File constructor's parsing.
            if (isFile && ! visit (juce::File::createFileWithoutCheckingPath (juce::String (juce::CharPointer_UTF8 (child.c_str())))))
            {
                stop = true;
                break;
            }
            if (isFolder && recursive)
                subFolders.push_back (child);
        }
        closedir (dir);
        if (stop)
            return;
        // Reversed onto the stack so sub-folders are walked in listing order.
        pending.insert (pending.end(), subFolders.rbegin(), subFolders.rend());
    }
}
} // namespace plinova

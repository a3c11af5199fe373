#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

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
} // namespace plinova

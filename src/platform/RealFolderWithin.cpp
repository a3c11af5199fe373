#include "platform/RealFolderWithin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace plinova
{
juce::String checkRealFolderWithin (const juce::File& folder, const juce::File& profile)
{
    const auto root = profile.getFullPathName();
    const auto path = folder.getFullPathName();
    if (root.isEmpty() || path.isEmpty())
        return "no folder is given";
    if (path == root)
        return {};
    if (! path.startsWith (root.endsWithChar ('/') ? root : root + "/"))
        return path + " is not inside " + root;

    for (auto step = folder; step.getFullPathName() != root; step = step.getParentDirectory())
    {
        struct stat info {};
        if (::lstat (step.getFullPathName().toRawUTF8(), &info) != 0)
            return step.getFullPathName() + " cannot be read (" + juce::String (std::strerror (errno)) + ")";
        if (S_ISLNK (info.st_mode))
            return step.getFullPathName() + " is a symbolic link";
        if (! S_ISDIR (info.st_mode))
            return step.getFullPathName() + " is not a folder";
    }
    return {};
}

bool mayRemoveWithin (const juce::File& folder, const juce::File& profile, const juce::String& what)
{
    const auto why = checkRealFolderWithin (folder, profile);
    if (why.isEmpty())
        return true;
    juce::Logger::writeToLog (what + " left as it is: " + why);
    return false;
}
} // namespace plinova

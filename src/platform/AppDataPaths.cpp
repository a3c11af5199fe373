/*
 * Finds and creates the folders for per-user files. appDataSubfolder builds on appDataFolder, so
 * an override set through setAppDataFolderOverride moves both.
 */
#include "platform/AppDataPaths.h"

#include "platform/ChildFileWithin.h"
#include "platform/Utf8Text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
// Guards overrideFolder, which is read and set through free functions that may run on different
// threads. A default-constructed File means no override.
std::mutex overrideMutex;
juce::File overrideFolder;
} // namespace

juce::File appDataFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (overrideFolder != juce::File())
        {
            overrideFolder.createDirectory();
            return overrideFolder;
        }
    }

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Plinova");
    folder.createDirectory();
    return folder;
}

juce::String homeFolderProblem()
{
    // Where the framework finds the home folder: HOME, else the account's.
    std::string home;
    if (const char* variable = std::getenv ("HOME"))
        home = variable;
    else
    {
        const auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
        std::vector<char> buffer ((size_t) (bufferSize > 0 ? bufferSize : 16384));
        passwd entry {};
        passwd* found = nullptr;
        // A return of 0 with found still null means the user id has no account entry. pw_dir
        // points into buffer, so the text is copied into home while buffer is alive.
        if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    if (isValidUtf8 (home.data(), home.size()))
        return {};
    return "the name of the home folder is not UTF-8 text (\"" + escapedBytesText (home.data(), home.size(), PATH_MAX) + "\")";
}

juce::File appDataSubfolder (const juce::String& name)
{
    auto folder = childFileWithin (appDataFolder(), name);
    folder.createDirectory();
    return folder;
}

void setAppDataFolderOverride (const juce::File& folder)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    overrideFolder = folder;
}
} // namespace plinova

#include "platform/AppDataPaths.h"

#include "platform/ChildFileWithin.h"

#include <mutex>

namespace plinova
{
namespace
{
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

/*
 * Places drafts in one app-data subfolder and recognises them by comparing path keys of the parent
 * folder, so files in deeper subfolders do not count.
 */
#include "setlifecycle/DraftSetFiles.h"

#include "platform/AppDataPaths.h"
#include "platform/PathKey.h"

namespace plinova
{
juce::File draftsFolder()
{
    return appDataFolder().getChildFile ("drafts");
}

bool isDraftSetFile (const juce::File& setFile)
{
    if (setFile == juce::File())
        return false;
    return canonicalisePathKey (setFile.getParentDirectory().getFullPathName())
           == canonicalisePathKey (draftsFolder().getFullPathName());
}
} // namespace plinova

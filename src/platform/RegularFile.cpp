/*
 * Tests a path for being a regular file, either by stat without opening it or by a trial open that
 * leaves only its reason behind.
 */
#include "platform/RegularFile.h"

#include "platform/OpenedRegularFile.h"

#include <sys/stat.h>

namespace plinova
{
bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;

    return S_ISREG (info.st_mode);
}

juce::String checkAudioFileReadable (const juce::File& file)
{
    juce::String why;
    OpenedRegularFile::open (file, why);
    return why;
}
} // namespace plinova

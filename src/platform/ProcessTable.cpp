/*
 * Walks a proc-style folder and builds one entry for each numeric folder name, with the name from
 * comm and the path from the exe link. Nothing stops a process from ending between the listing and
 * these reads; the helpers then return an empty string and the entry is kept.
 */
#include "platform/ProcessTable.h"

#include "platform/Utf8Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace plinova
{
namespace
{
bool procTableIsPid (const char* name)
{
    // An empty name would pass the loop below unchecked.
    if (*name == 0)
        return false;
    for (const char* c = name; *c != 0; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

juce::String procTableReadComm (const std::string& folder)
{
    const int fd = ::open ((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    // One byte is held back for the terminator written at buffer[n].
    const auto n = ::read (fd, buffer, sizeof (buffer) - 1);
    ::close (fd);
    if (n <= 0)
        return {};
    buffer[n] = 0;
    // Any process names itself: a name that is not UTF-8 text reads as none.
    return textFromUtf8 (buffer, (size_t) n).value_or (juce::String()).trimCharactersAtEnd ("\n");
}

juce::String procTableReadExe (const std::string& folder)
{
    char buffer[4096];
    // readlink adds no terminator, so its count alone bounds the text; a target above 4095 bytes
    // is cut.
    const auto n = ::readlink ((folder + "/exe").c_str(), buffer, sizeof (buffer) - 1);
    if (n <= 0)
        return {};
    return textFromUtf8 (buffer, (size_t) n).value_or (juce::String());
}
} // namespace

std::vector<ProcessTableEntry> readProcessTable (const juce::File& procRoot)
{
    std::vector<ProcessTableEntry> entries;
    const std::string root = procRoot.getFullPathName().toStdString();
    DIR* dir = ::opendir (root.c_str());
    if (dir == nullptr)
        return entries;
    while (const dirent* e = ::readdir (dir))
    {
        if (! procTableIsPid (e->d_name))
            continue;
        const std::string folder = root + "/" + e->d_name;
        ProcessTableEntry entry;
        entry.pid = std::atoi (e->d_name);
        entry.name = procTableReadComm (folder);
        entry.executablePath = procTableReadExe (folder);
        entries.push_back (std::move (entry));
    }
    ::closedir (dir);
    return entries;
}
} // namespace plinova

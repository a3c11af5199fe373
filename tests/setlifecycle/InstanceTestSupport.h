#pragma once

#include "common/SettingsTestSupport.h"
#include "setlifecycle/InstanceFiles.h"

#include <juce_core/juce_core.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova::test
{
// A private app-data folder with the instance layer's paths in it.
struct InstanceFolders
{
    ScopedAppDataFolder appData;
    juce::File root = appData.path();
    juce::File instances = root.getChildFile ("instances");
    juce::File locks = instances.getChildFile ("locks");
    juce::File commands = instances.getChildFile ("commands");
    juce::File profiles = root.getChildFile ("instance_profiles");
    juce::File logFile = root.getChildFile ("coordination.log");
};

// Writes a file of the instance kinds by hand: the JSON text and one zero byte.
inline void writeInstanceFixture (const juce::File& file, const juce::String& json)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    out << json;
    out.writeByte (0);
    file.replaceWithData (out.getData(), out.getDataSize());
}

inline juce::String timeAgo (juce::int64 ms)
{
    return instancefiles::timeText (instancefiles::nowMs() - ms);
}

// The records of coordination.log, each parsed.
inline juce::Array<juce::var> readLogRecords (const juce::File& logFile)
{
    juce::Array<juce::var> records;
    juce::MemoryBlock data;
    if (! logFile.loadFileAsData (data))
        return records;

    // Split on line feeds; the zero byte after each line is dropped.
    const auto* bytes = static_cast<const char*> (data.getData());
    std::string line;
    for (size_t i = 0; i < data.getSize(); ++i)
    {
        if (bytes[i] == 0)
            continue;
        if (bytes[i] == '\n')
        {
            records.add (juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size())));
            line.clear();
            continue;
        }
        line += bytes[i];
    }
    return records;
}

inline juce::Array<juce::var> recordsOfKind (const juce::File& logFile, const juce::String& kind)
{
    juce::Array<juce::var> found;
    for (const auto& r : readLogRecords (logFile))
        if (r["kind"].toString() == kind)
            found.add (r);
    return found;
}

// A locks folder in which no lock file can be written or read, as a profile
// copied with the wrong owner or a broken link leaves it. Every Set's lock
// fails alike there, a new untitled Set's too.
struct BrokenLocksFolder
{
    const char* what;
    bool (*make) (const juce::File& locks);
    const char* reason; // the system's
    bool needsNonRoot;  // write rights do not stop root
};

inline const BrokenLocksFolder brokenLocksFolders[] = {
    { "a regular file", [] (const juce::File& locks) { return locks.deleteRecursively() && locks.replaceWithText ("not a folder"); },
      "Not a directory", false },
    { "a dangling link",
      [] (const juce::File& locks) { return locks.deleteRecursively() && ::symlink ("gone", locks.getFullPathName().toRawUTF8()) == 0; },
      "No such file or directory", false },
    { "a link to itself",
      [] (const juce::File& locks) { return locks.deleteRecursively() && ::symlink ("locks", locks.getFullPathName().toRawUTF8()) == 0; },
      "Too many levels of symbolic links", false },
    { "a folder without write rights",
      [] (const juce::File& locks) { return locks.createDirectory().wasOk() && ::chmod (locks.getFullPathName().toRawUTF8(), 0555) == 0; },
      "Permission denied", true },
};

// The id of a process that has exited and been reaped.
inline int deadProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    int status = 0;
    ::waitpid (child, &status, 0);
    return (int) child;
}
} // namespace plinova::test

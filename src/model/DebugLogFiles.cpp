#include "model/DebugLogFiles.h"

#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/ProcessLiveness.h"
#include "platform/RealFolderWithin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plinova
{
namespace
{
constexpr const char* logPrefix = "plinova-debug-";
constexpr const char* logSuffix = ".log";
} // namespace

juce::File debugLogFolder()
{
    return appDataSubfolder ("logs");
}

juce::File debugLogFileForProcess (int pid)
{
    return childFileWithin (debugLogFolder(), logPrefix + juce::String (pid) + logSuffix);
}

int debugLogProcessId (const juce::File& file)
{
    const auto name = file.getFileName();
    if (! name.startsWith (logPrefix) || ! name.endsWith (logSuffix))
        return 0;

    const auto digits = name.substring ((int) std::strlen (logPrefix), name.length() - (int) std::strlen (logSuffix));
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return 0;

    return digits.getIntValue();
}

int pruneDebugLogs (const juce::File& folder, int keep)
{
    struct Log
    {
        juce::File file;
        juce::Time modified;
        int pid;
    };

    std::vector<Log> logs;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (logPrefix) + "*" + logSuffix,
                                                            juce::File::findFiles))
    {
        const auto pid = debugLogProcessId (entry.getFile());
        if (pid > 0)
            logs.push_back ({ entry.getFile(), entry.getModificationTime(), pid });
    }

    std::sort (logs.begin(), logs.end(), [] (const Log& a, const Log& b) { return a.modified > b.modified; });

    int deleted = 0;
    for (size_t i = (size_t) juce::jmax (0, keep); i < logs.size(); ++i)
        if (! isProcessAlive (logs[i].pid) && logs[i].file.deleteFile())
            ++deleted;

    return deleted;
}

std::unique_ptr<AsyncFileLogger> installDebugLog()
{
    // A run starts a fresh log, and the logs of gone runs are pruned, only
    // inside the real profile: through a linked "logs" folder they would be
    // another place's files. The rule's line goes into the new log.
    const auto file = debugLogFileForProcess (currentProcessId());
    const auto folder = file.getParentDirectory();
    if (checkRealFolderWithin (folder, appDataFolder()).isEmpty())
        file.deleteFile();

    auto logger = std::make_unique<AsyncFileLogger> (file);
    juce::Logger::setCurrentLogger (logger.get());
    if (mayRemoveWithin (folder, appDataFolder(), "[logs] the folder of the debug logs"))
        pruneDebugLogs (folder);
    return logger;
}
} // namespace plinova

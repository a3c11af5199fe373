#include "model/DebugLogFiles.h"

#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/ProcessLiveness.h"
#include "platform/RealFolderHandle.h"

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

int pruneDebugLogs (const RealFolderHandle& folder, int keep)
{
    std::vector<RealFolderHandle::Entry> logs;
    for (auto& entry : folder.list())
        if (entry.kind == RealFolderHandle::Kind::file && debugLogProcessId (folder.fileFor (entry.name)) > 0)
            logs.push_back (std::move (entry));

    std::sort (logs.begin(), logs.end(), [] (const auto& a, const auto& b) { return a.modified > b.modified; });

    int deleted = 0;
    for (size_t i = (size_t) juce::jmax (0, keep); i < logs.size(); ++i)
        if (! isProcessAlive (debugLogProcessId (folder.fileFor (logs[i].name))) && folder.removeFile (logs[i].name))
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
    juce::String why;
    auto logs = RealFolderHandle::open (folder, appDataFolder(), why);
    if (logs.isOpen())
        logs.removeFile (file.getFileName());

    auto logger = std::make_unique<AsyncFileLogger> (file);
    juce::Logger::setCurrentLogger (logger.get());
    // A folder not there before is there now (the logger made it).
    if (! logs.isOpen())
        logs = RealFolderHandle::openToRemove (folder, appDataFolder(), "[logs] the folder of the debug logs");
    if (logs.isOpen())
        pruneDebugLogs (logs);
    return logger;
}
} // namespace plinova

#pragma once

#include "model/AsyncFileLogger.h"
#include "platform/RealFolderHandle.h"

#include <memory>

namespace plinova
{
// Each running instance writes its own debug log, <app-data>/logs/plinova-debug-<pid>.log.
// At start the newest logs are kept and older ones of ended processes are removed.
constexpr int debugLogsToKeep = 8;

juce::File debugLogFolder();
juce::File debugLogFileForProcess (int pid);

// The process id in a debug log's file name, or 0 when the name is not one of ours.
int debugLogProcessId (const juce::File& file);

// Deletes debug logs in the open folder beyond the `keep` most recently
// modified ones, never the log of a process that is still running. Other
// files (and links) are left alone. Returns how many were deleted.
int pruneDebugLogs (const RealFolderHandle& folder, int keep = debugLogsToKeep);

// Starts this run's debug log: deletes an old file of the same name, creates the
// logger on it, prunes old logs and makes it the framework's current logger.
// The owner keeps the result; destroying it uninstalls it. Destroy an earlier
// logger of this process before starting a new one.
std::unique_ptr<AsyncFileLogger> installDebugLog();
} // namespace plinova

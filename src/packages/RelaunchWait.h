#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A process started to apply a staged backup restore carries the id of the
// process it replaces; it waits for that one to end before it opens anything.
constexpr const char* waitOldPidSwitch = "--plinova-wait-old-pid";
constexpr const char* waitTimeoutSwitch = "--plinova-wait-timeout-ms";
constexpr int relaunchWaitDefaultMs = 20000;

// <app-data>/backup-restore-pending.json and <app-data>/staging.
juce::File pendingRestoreMarkerFile();
juce::File restoreStagingRoot();

// The id after the first argument equal to "--plinova-wait-old-pid"; 0 when
// the switch is missing, is the last argument or its value is not a number.
int relaunchOldProcessId (const juce::StringArray& arguments);

// 20000 unless the first "--plinova-wait-timeout-ms" with a following
// argument gives a value: limited to 20000, and 1 when 0 or less.
int relaunchWaitTimeoutMs (const juce::StringArray& arguments);

// The reader's check of a pending-restore marker: kind, format version, a
// staging folder "backup-import-*" inside the staging root, and a manifest
// entry for backup/backup.json with a size and a SHA-256.
bool isPendingRestoreMarkerValid (const juce::File& markerFile, const juce::File& stagingRoot);

// With an old process id and a valid marker, waits for that process to end
// (at most the time-out). True when it waited or tried to.
bool waitForPreviousInstanceIfRestoring (const juce::StringArray& arguments);

// The same decision against given paths (tests).
bool waitForPreviousInstanceIfRestoring (const juce::StringArray& arguments, const juce::File& markerFile,
                                         const juce::File& stagingRoot);

// True when this process is the relaunch that applies a restore.
bool isRestoreRelaunch (const juce::StringArray& arguments);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova::backupRestoreRestart
{
// Starts a new copy of the program once this one has gone, through a small
// self-deleting /bin/sh script in a private per-user folder: the script runs
// the executable with "--plinova-wait-old-pid <pid>" and
// "--plinova-wait-timeout-ms", so the new process waits for this one to end.
//
// The new process waits 20 s at most, and a restore is applied only once the
// old process has gone; an end slowed by a busy machine can take longer. So
// the script itself first watches the old process for as long as that
// process's own end may take (`endBoundMs`, past which it is ended), and
// starts the new copy as soon as it has gone (exited, or only a zombie).
using Launcher = std::function<bool (const juce::File& executable, juce::int64 processId, int delayMs)>;

constexpr int restartDelayMs = 1200;
constexpr int restartWaitSeconds = 20;

bool requestCurrentExecutableRestart (std::function<void()> quit, int endBoundMs);
bool requestRestart (const juce::File& executable, juce::int64 processId, const Launcher& launcher,
                     std::function<void()> quit);
bool launchRestartScript (const juce::File& executable, juce::int64 processId, int delayMs, int endBoundMs);
juce::String buildRestartScript (const juce::File& executable, juce::int64 processId, int delayMs, int waitSeconds,
                                 int endBoundMs);
bool startHiddenScript (const juce::File& script);

// The private folder (mode 0700, owned by this user) that holds the scripts.
juce::File restartScriptFolder();
// A text as one single-quoted shell word.
juce::String shellSingleQuoted (const juce::String& text);
} // namespace plinova::backupRestoreRestart

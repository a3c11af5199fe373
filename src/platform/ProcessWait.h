#pragma once

namespace plinova
{
enum class ProcessWaitOutcome
{
    notRunning,   // no such process (or it could not be opened): nothing was waited for
    exited,       // the process ended within the time
    timedOut      // still running when the time was up
};

// Waits for the process with this id to end, for at most timeoutMs. The
// process is held by a pidfd while waiting, so an id that is reused by a new
// process after the old one ended is never mistaken for it.
ProcessWaitOutcome waitForProcessExit (int pid, int timeoutMs);
} // namespace plinova

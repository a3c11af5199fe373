#pragma once

namespace plinova
{
// This process's id.
int currentProcessId();

// True when a process with this id exists (it may belong to another user) and
// has not exited: a zombie (an exited child its parent has not reaped yet, state
// "Z" in /proc/<pid>/stat) counts as dead. Ids of 0 or below are never alive.
bool isProcessAlive (int pid);

// When the process started, in clock ticks since boot (/proc/<pid>/stat); with the
// pid it names one process even after the pid is reused. 0 when unknown.
long long processStartTime (int pid);
} // namespace plinova

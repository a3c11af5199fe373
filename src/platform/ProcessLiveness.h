#pragma once

namespace plinova
{
// This process's id.
int currentProcessId();

// True when a process with this id exists (it may belong to another user).
// Ids of 0 or below are never reported alive.
bool isProcessAlive (int pid);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One test whether any connection, of this process or another, holds a lock
// on the file: an open file description lock test (F_OFD_GETLK) for a write
// lock over the whole file. True when no lock is held. Otherwise false with
// errorCode set to EAGAIN (held) or to the errno of the failed open.
//
// The test never drops a lock. Closing any descriptor of a file drops every
// POSIX lock this process holds on it, SQLite's included, so a descriptor
// that found a lock is kept open (one per file, reused by later tests)
// instead of being closed.
bool probeExclusiveFileLock (const juce::File& file, int& errorCode);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One attempt to take, and at once release, a write lock over the whole file
// as an open file description lock (F_OFD_SETLK). Such a lock belongs to its
// own descriptor: closing it never drops the POSIX locks SQLite holds on the
// same file elsewhere in this process, and it conflicts with every lock that
// another connection (of any process) holds on the file.
// True when the lock could be taken. Otherwise false with errorCode set to
// the errno of the failed open or lock (EAGAIN or EACCES while held).
bool probeExclusiveFileLock (const juce::File& file, int& errorCode);
} // namespace plinova

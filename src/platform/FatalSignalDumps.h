#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class RealFolderHandle;

// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on any thread writes
// "<executableName>.<pid>.dmp" in the open folder with the signal, the time
// and a stack backtrace, deletes the oldest records "<executableName>*.dmp"
// of the folder beyond `recordsKept` (the new one included), then ends the
// process with the same signal as before. The handler works only through a
// descriptor of the folder taken here, never by its path. A stack overflow
// is recorded too: the handler runs on a signal stack of the thread's own
// (ThreadSignalStacks.h). Only async-signal-safe calls run in the handler;
// the names are prepared here. True when the handler is in place for every
// one of those signals.
bool installFatalSignalDumpWriter (const RealFolderHandle& folder, const juce::String& executableName, int recordsKept);
bool isFatalSignalDumpWriterInstalled() noexcept;

// Formats seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" into `out` (at least
// 21 bytes) without the C library's time functions, so a signal handler may use it.
void formatUtcTimestamp (long long epochSeconds, char* out) noexcept;
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes
// "<folder>/<executableName>.<pid>.dmp" with the signal, the time and a stack
// backtrace, then ends the process with the same signal as before. Only
// async-signal-safe calls run in the handler; the path is prepared here.
// True when the handler is in place for every one of those signals.
bool installFatalSignalDumpWriter (const juce::File& folder, const juce::String& executableName);
bool isFatalSignalDumpWriterInstalled() noexcept;

// Formats seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" into `out` (at least
// 21 bytes) without the C library's time functions, so a signal handler may use it.
void formatUtcTimestamp (long long epochSeconds, char* out) noexcept;
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// The bound on the program's orderly end. The end waits for the program's
// threads, and a thread stuck in a system call (the read of a share that no
// longer answers, say) would hold it for ever: the program would then never
// end, and a signal asking it to would go unanswered.
//
// arm starts a watch when the end begins, once what it has to save is saved.
// Unless finish is called within the time, the watch names the threads
// still running on standard error and through `lastWords` (the program's
// log, which it writes out), and ends the process at once with `status`.
// endNow does the same at once, from a thread that has done what the end
// must do and only the waits for stuck threads are left.
namespace quitDeadline
{
void arm (int milliseconds, std::function<void (const juce::String& line)> lastWords, int status);

// The end finished in time: the watch ends. Safe when not armed.
void finish();

bool isArmed();

// Says `line` (and the threads still running) as the watch would, then
// ends the process with `status`.
[[noreturn]] void endNow (const juce::String& line, const std::function<void (const juce::String&)>& lastWords,
                          int status);

// The process's threads other than the calling one, each by its name and
// what it waits in, as the kernel tells it ("Plinova-PackageWorker
// (pipe_read)"), sorted; for the lines above.
juce::StringArray otherThreadsAndWaits();
} // namespace quitDeadline
} // namespace plinova

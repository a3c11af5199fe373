#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Ends a juce::Thread without ever killing it. juce::Thread::stopThread kills
// a thread still running when its time is up, and on this platform a killed
// thread ends the whole process (the framework catches the unwinding of the
// killed thread around run()). So this asks the thread to exit, waits for it
// the given time and then, when it is still running on a busy machine, waits
// on until it has ended. Answers whether it ended within the time. The
// caller wakes the thread's own waits first, as it would for stopThread.
bool stopThreadWithoutKilling (juce::Thread& thread, int timeoutMs);
} // namespace plinova

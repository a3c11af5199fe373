#pragma once

namespace plinova
{
// A thread whose stack overflowed has no stack left for a signal handler: the
// kernel can only kill the process, and the crash handler never runs. So every
// thread has a stack of its own for signal handlers: the thread that installs
// the crash handler takes one through this call, and every thread started in
// the process afterwards (std::thread, juce::Thread, thread pools, the
// libraries' own threads) gets one as it starts, because this program's
// pthread_create wraps each thread's start (ThreadSignalStacks.cpp); the
// stack is released when the thread ends. A thread that already has one (a
// sanitizer's runtime gives threads their own) keeps it.
//
// Gives the calling thread an alternate signal stack when it has none; true
// when it has one afterwards. The stack of a thread that did not start
// through the hook (the main thread) lives until the process ends.
bool ensureAlternateSignalStack() noexcept;

// Whether the calling thread has an alternate signal stack in place.
bool hasAlternateSignalStack() noexcept;
} // namespace plinova

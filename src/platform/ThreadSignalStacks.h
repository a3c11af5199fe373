#pragma once

#include <pthread.h>

namespace plinova
{
// A thread whose stack overflowed has no stack left for a signal handler: the
// kernel can only kill the process, and the crash handler never runs. So
// threads get a stack of their own for signal handlers: the thread that
// installs the crash handler takes one through this call, and threads started
// afterwards get one as they start, because this program defines
// pthread_create (ThreadSignalStacks.cpp), wraps the thread's start and hands
// the start on to the next pthread_create (a sanitizer runtime's, else the C
// library's). The stack is released when the thread ends; a thread that
// already has one (a sanitizer's runtime gives threads their own) keeps it.
//
// Threads covered: every thread started by calling pthread_create, which the
// dynamic linker binds to the program's definition (the program exports it):
// the program's own threads, juce::Thread and its thread pools, std::thread
// (the C++ library calls pthread_create) and those of the shared libraries
// the program uses or loads (ALSA and JACK plug-ins).
// Not covered, and they run without one: threads the C library starts for
// itself (the helper of a SIGEV_THREAD timer or of mq_notify, asynchronous
// name look-ups), which call its internal entry point; threads a sanitizer's
// runtime starts for its own work; threads started with clone() directly; and
// the main thread until it calls ensureAlternateSignalStack.
//
// Gives the calling thread an alternate signal stack when it has none; true
// when it has one afterwards. The stack of a thread that did not start
// through the hook (the main thread) lives until the process ends.
bool ensureAlternateSignalStack() noexcept;

// Whether the calling thread has an alternate signal stack in place.
bool hasAlternateSignalStack() noexcept;

// Why no thread can start in this process, or null when threads can start.
// The hook finds the next pthread_create at run time; in a program linked
// statically there is none to find, and every thread start would fail with
// EAGAIN. The program asks this first thing at start and stops with the
// reason (and the build refuses a static link).
const char* threadStartProblem() noexcept;

namespace threadstart
{
using PthreadCreateFunction = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

// Tests: replaces how the hook finds the next pthread_create (a lookup that
// answers null stands for a static link); null restores the real look-up.
// Only while no other thread of the process starts threads.
void setNextPthreadCreateLookupForTest (PthreadCreateFunction (*lookup)() noexcept) noexcept;
} // namespace threadstart
} // namespace plinova

#include "platform/ThreadSignalStacks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plinova
{
namespace
{
size_t signalStackPageBytes() noexcept
{
    static const size_t bytes = []
    {
        const long page = ::sysconf (_SC_PAGESIZE);
        return page > 0 ? (size_t) page : (size_t) 4096;
    }();
    return bytes;
}

// Room for the crash handler (its buffers, the unwinder behind the backtrace)
// and the kernel's signal frame, which is larger on machines with wide vector
// registers; whole pages.
size_t signalStackUsableBytes() noexcept
{
    static const size_t bytes = []
    {
        const long systemSize = ::sysconf (_SC_SIGSTKSZ);
        const size_t wanted = std::max ((size_t) 65536, systemSize > 0 ? (size_t) systemSize * 4 : (size_t) 0);
        const size_t page = signalStackPageBytes();
        return (wanted + page - 1) / page * page;
    }();
    return bytes;
}

// A signal stack with an inaccessible page below it, so that a handler that
// overruns it faults instead of writing over other memory.
struct SignalStackMapping
{
    void* base = nullptr;
    size_t bytes = 0;

    void* stackStart() const noexcept { return static_cast<char*> (base) + signalStackPageBytes(); }
};

SignalStackMapping mapSignalStack() noexcept
{
    const size_t guard = signalStackPageBytes();
    const size_t total = guard + signalStackUsableBytes();
    void* base = ::mmap (nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        return {};
    ::mprotect (base, guard, PROT_NONE);
    return { base, total };
}

// Maps a stack and makes it the calling thread's; an empty mapping when the
// thread already has one or none could be made.
SignalStackMapping installSignalStack() noexcept
{
    if (hasAlternateSignalStack())
        return {};
    auto mapping = mapSignalStack();
    if (mapping.base == nullptr)
        return {};
    stack_t stack {};
    stack.ss_sp = mapping.stackStart();
    stack.ss_size = signalStackUsableBytes();
    if (::sigaltstack (&stack, nullptr) != 0)
    {
        ::munmap (mapping.base, mapping.bytes);
        return {};
    }
    return mapping;
}

// The signal stack of one thread started through the hook below, for as long
// as the thread runs (also when it ends through pthread_exit or cancellation,
// which unwind its frames).
class StartedThreadSignalStack
{
public:
    StartedThreadSignalStack() noexcept : mapping_ (installSignalStack()) {}

    ~StartedThreadSignalStack()
    {
        if (mapping_.base == nullptr)
            return;
        stack_t current {};
        if (::sigaltstack (nullptr, &current) != 0)
            return;
        if (current.ss_sp == mapping_.stackStart() && (current.ss_flags & SS_DISABLE) == 0)
        {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            if (::sigaltstack (&off, nullptr) != 0)
                return;
        }
        ::munmap (mapping_.base, mapping_.bytes);
    }

    StartedThreadSignalStack (const StartedThreadSignalStack&) = delete;
    StartedThreadSignalStack& operator= (const StartedThreadSignalStack&) = delete;

private:
    SignalStackMapping mapping_;
};

struct HookedThreadStart
{
    void* (*routine) (void*);
    void* argument;
};

void* runHookedThread (void* raw)
{
    const HookedThreadStart start = *static_cast<HookedThreadStart*> (raw);
    delete static_cast<HookedThreadStart*> (raw);
    StartedThreadSignalStack signalStack;
    return start.routine (start.argument);
}

using threadstart::PthreadCreateFunction;
} // namespace
} // namespace plinova

// A sanitizer runtime's own pthread_create, which registers the thread with
// the sanitizer and then calls the C library's. Linked into the program (as
// clang links them), the runtime's definition gives way to the program's
// below, so it must be called by this name; a shared runtime (GCC's) exports
// it too. Absent without a sanitizer.
extern "C" int __interceptor_pthread_create (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*)
    __attribute__ ((weak));

namespace plinova
{
namespace
{
// The pthread_create this program's one stands in front of: a sanitizer
// runtime's, or else the C library's; null when there is none (a static link).
PthreadCreateFunction findNextPthreadCreate() noexcept
{
    return __interceptor_pthread_create != nullptr
               ? &__interceptor_pthread_create
               : reinterpret_cast<PthreadCreateFunction> (::dlsym (RTLD_NEXT, "pthread_create"));
}

std::atomic<PthreadCreateFunction (*)() noexcept> nextPthreadCreateLookupForTest { nullptr };

PthreadCreateFunction nextPthreadCreate() noexcept
{
    if (const auto lookup = nextPthreadCreateLookupForTest.load (std::memory_order_acquire))
        return lookup();
    static const auto next = findNextPthreadCreate();
    return next;
}
} // namespace

void threadstart::setNextPthreadCreateLookupForTest (PthreadCreateFunction (*lookup)() noexcept) noexcept
{
    nextPthreadCreateLookupForTest.store (lookup, std::memory_order_release);
}

const char* threadStartProblem() noexcept
{
    if (nextPthreadCreate() != nullptr)
        return nullptr;
    return "no thread can start: the program's pthread_create finds no pthread_create of the C library to hand "
           "thread starts on to (the program was linked statically; it must be linked dynamically)";
}

bool hasAlternateSignalStack() noexcept
{
    stack_t current {};
    return ::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

bool ensureAlternateSignalStack() noexcept
{
    installSignalStack();
    return hasAlternateSignalStack();
}
} // namespace plinova

// The threads started through pthread_create start here (the header says
// which): the program's definition comes before the C library's. The thread
// runs its routine as asked, on a signal stack of its own. Without a next
// pthread_create (a static link) no thread can start: EAGAIN, and the program
// has already stopped at start (threadStartProblem).
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*), void* argument) __THROWNL
{
    const auto next = plinova::nextPthreadCreate();
    if (next == nullptr)
        return EAGAIN;
    auto* start = new (std::nothrow) plinova::HookedThreadStart { routine, argument };
    if (start == nullptr)
        return next (thread, attributes, routine, argument);
    const int result = next (thread, attributes, plinova::runHookedThread, start);
    if (result != 0)
        delete start;
    return result;
}

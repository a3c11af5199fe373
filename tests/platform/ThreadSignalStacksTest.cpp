// The program's pthread_create: threads started through it run on a signal
// stack of their own, and where it finds no pthread_create to hand a start
// on to (a static link), no thread starts and the program is told why.

#include "platform/ThreadSignalStacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

namespace plinova
{
namespace
{
void* markRan (void* flag)
{
    static_cast<std::atomic<bool>*> (flag)->store (true);
    return nullptr;
}

bool aThreadStartsWithASignalStack()
{
    bool hadStack = false;
    std::thread ([&hadStack] { hadStack = hasAlternateSignalStack(); }).join();
    return hadStack;
}
} // namespace

TEST (ThreadStartHook, WithoutANextPthreadCreateNoThreadStartsAndStartUpIsToldWhy)
{
    EXPECT_EQ (threadStartProblem(), nullptr);
    EXPECT_TRUE (aThreadStartsWithASignalStack());

    // As in a statically linked program: there is no next pthread_create.
    threadstart::setNextPthreadCreateLookupForTest (+[] () noexcept -> threadstart::PthreadCreateFunction { return nullptr; });
    const char* problem = threadStartProblem();
    std::atomic<bool> ran { false };
    pthread_t thread {};
    const int result = pthread_create (&thread, nullptr, markRan, &ran);
    threadstart::setNextPthreadCreateLookupForTest (nullptr);

    ASSERT_NE (problem, nullptr);
    EXPECT_NE (std::string (problem).find ("linked statically"), std::string::npos) << problem;
    EXPECT_EQ (result, EAGAIN);
    EXPECT_FALSE (ran.load());

    // The real look-up again: threads start as before.
    EXPECT_EQ (threadStartProblem(), nullptr);
    EXPECT_TRUE (aThreadStartsWithASignalStack());
    ASSERT_EQ (pthread_create (&thread, nullptr, markRan, &ran), 0);
    pthread_join (thread, nullptr);
    EXPECT_TRUE (ran.load());
}
} // namespace plinova

/*
 * Follows a real forked child through running, killed but unreaped, and reaped, asking
 * isProcessAlive at each stage, then asks about the test's own process and the ids 0 and -1.
 */
#include "platform/ProcessLiveness.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace plinova;

namespace
{
// The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is the
// anchor: in "7 (a) b) Z 1" the state is two characters after it, 'Z'. Gives 0 when the file
// cannot be read or is too short.
char stateOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}
} // namespace

TEST (ProcessLiveness, AnExitedButUnreapedChildCountsAsDead)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::pause();
        ::_exit (0);
    }
    ASSERT_GT (child, 0);
    EXPECT_TRUE (isProcessAlive ((int) child));

    ::kill (child, SIGKILL);
    // Not reaped yet: the kernel keeps it as a zombie, which kill(pid, 0) still finds.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stateOf (child) == 'Z'; }));
    EXPECT_EQ (::kill (child, 0), 0);
    EXPECT_FALSE (isProcessAlive ((int) child));

    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_FALSE (isProcessAlive ((int) child));
}

TEST (ProcessLiveness, ThisProcessIsAliveAndNonPositiveIdsAreNot)
{
    EXPECT_TRUE (isProcessAlive (currentProcessId()));
    EXPECT_FALSE (isProcessAlive (0));
    EXPECT_FALSE (isProcessAlive (-1));
}

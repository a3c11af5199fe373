// SIGTERM asks the program to end in order: the handler hears of it on the
// message thread, and work that holds the message thread meanwhile (a long
// read at start) sees it at once.

#include "common/TestSupport.h"
#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace plinova
{
namespace
{
TEST (TerminationSignals, ASignalIsSeenAtOnceAndHandledOnTheMessageThread)
{
    int handled = 0;
    installTerminationSignalHandler ([&handled] (int signalNumber) { handled = signalNumber; });
    EXPECT_FALSE (terminationRequested());
    const auto token = terminationRequestedToken();
    EXPECT_FALSE (token.isCanceled());

    ASSERT_EQ (::raise (SIGTERM), 0);
    EXPECT_TRUE (terminationRequested());
    EXPECT_TRUE (token.isCanceled());
    EXPECT_TRUE (test::runMessageLoopUntil ([&handled] { return handled == SIGTERM; }));
    uninstallTerminationSignalHandler();

    // A handler installed again starts without the request.
    installTerminationSignalHandler ([] (int) {});
    EXPECT_FALSE (terminationRequested());
    uninstallTerminationSignalHandler();
}
} // namespace
} // namespace plinova

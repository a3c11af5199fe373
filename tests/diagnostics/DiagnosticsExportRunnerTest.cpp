/*
 * Checks the runner that carries out one export at a time on a background thread. Stub writers
 * take the place of the real one, so a test decides how long an export lasts and what it returns.
 * Atomic flags pass the progress from the writer or callback to the test, which runs the message
 * loop while it waits. The cases cover cancelling, refusing a second start, handing over a result
 * and failing to create the thread.
 */
#include "diagnostics/DiagnosticsExportRunner.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace plinova;

TEST (DiagnosticsExportRunner, CancelStopsASlowExportAndRemovesItsTemporaryZip)
{
    test::TempFolder temp;
    DiagnosticsBundleRequest request;
    request.zipFile = temp.file ("bundle.zip");
    std::atomic<bool> writing { false }, completed { false };
    const auto slowWriter = [&writing] (const DiagnosticsBundleRequest& r, DiagnosticsBundleResult& result)
    {
        r.zipFile.getSiblingFile ("bundle.tmp-1234.zip").replaceWithText ("partial");
        writing = true;
        // The request was given no flag by the test, so the runner has to supply one before it
        // calls the writer. Without it this loop could not end.
        while (! r.cancelFlag->load())
            juce::Thread::sleep (5);
        result.error = "cancelled";
        return false;
    };

    // Declared after the flags and the folder, so it is destroyed before them and a writer still
    // at work does not outlive what it refers to.
    DiagnosticsExportRunner runner;
    using StartResult = DiagnosticsExportRunner::StartResult;
    ASSERT_EQ (runner.start (request, [&completed] (DiagnosticsBundleResult) { completed = true; }, slowWriter),
               StartResult::started);
    EXPECT_EQ (runner.start (request, {}, slowWriter), StartResult::busy); // one at a time
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return writing.load(); }));
    EXPECT_TRUE (runner.isRunning());

    EXPECT_TRUE (runner.cancelAndWait (2000));
    EXPECT_FALSE (runner.isRunning());
    EXPECT_FALSE (completed.load()); // a cancelled export reports nothing
    // The stub writer leaves its partial file in place, so it is the runner that must remove it.
    EXPECT_FALSE (temp.file ("bundle.tmp-1234.zip").exists());

    // A finished export hands its result over and lets the next one start.
    std::atomic<bool> done { false };
    // The callback stores r.ok, so done turns true only if the value set by the writer reaches it.
    ASSERT_EQ (runner.start (request, [&done] (DiagnosticsBundleResult r) { done = r.ok; },
                             [] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult& r) { return r.ok = true; }),
               StartResult::started);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return done.load(); }));
    // Waited for separately, because the callback may run before the runner counts as idle, and a
    // start in between would return busy.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! runner.isRunning(); }));
    EXPECT_EQ (runner.start (request, {}, [] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult&) { return false; }),
               StartResult::started);
}

// No thread can be created: the start says so instead of throwing, and the
// runner stays idle, ready for the next start.
TEST (DiagnosticsExportRunner, AThreadThatCannotBeCreatedIsReportedNotThrown)
{
    test::TempFolder temp;
    DiagnosticsBundleRequest request;
    request.zipFile = temp.file ("bundle.zip");
    std::atomic<bool> wrote { false };
    const auto writer = [&wrote] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult&) { return wrote = true; };

    DiagnosticsExportRunner runner;
    // Stands in for thread creation and throws the error std::thread itself gives when the system
    // has no thread left. The return type is written out because a body that only throws would
    // deduce void.
    const auto refuse = [] (std::function<void()>) -> std::thread
    { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); };
    EXPECT_EQ (runner.start (request, {}, writer, refuse), DiagnosticsExportRunner::StartResult::threadFailed);
    EXPECT_FALSE (runner.isRunning());
    // With nothing running there is nothing to wait for, so even a wait of zero succeeds.
    EXPECT_TRUE (runner.cancelAndWait (0));

    ASSERT_EQ (runner.start (request, {}, writer), DiagnosticsExportRunner::StartResult::started);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! runner.isRunning(); }));
    EXPECT_TRUE (wrote.load());
}

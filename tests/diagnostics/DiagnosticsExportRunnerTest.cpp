#include "diagnostics/DiagnosticsExportRunner.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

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
        while (! r.cancelFlag->load())
            juce::Thread::sleep (5);
        result.error = "cancelled";
        return false;
    };

    DiagnosticsExportRunner runner;
    ASSERT_TRUE (runner.start (request, [&completed] (DiagnosticsBundleResult) { completed = true; }, slowWriter));
    EXPECT_FALSE (runner.start (request, {}, slowWriter)); // one at a time
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return writing.load(); }));
    EXPECT_TRUE (runner.isRunning());

    EXPECT_TRUE (runner.cancelAndWait (2000));
    EXPECT_FALSE (runner.isRunning());
    EXPECT_FALSE (completed.load()); // a cancelled export reports nothing
    EXPECT_FALSE (temp.file ("bundle.tmp-1234.zip").exists());

    // A finished export hands its result over and lets the next one start.
    std::atomic<bool> done { false };
    ASSERT_TRUE (runner.start (request, [&done] (DiagnosticsBundleResult r) { done = r.ok; },
                               [] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult& r) { return r.ok = true; }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return done.load(); }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! runner.isRunning(); }));
    EXPECT_TRUE (runner.start (request, {}, [] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult&) { return false; }));
}

/*
 * Checks that a span sets the log's active scope while it lives, then restores the previous one
 * and writes a single timed line as it ends, unless it is suppressed or has no open log.
 */
#include "diagnostics/MtSpanScope.h"

#include "diagnostics/MainThreadDiagnostics.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (MtSpanScope, WritesOneLineAndRestoresTheActiveScope)
{
    test::TempFolder folder;
    MainThreadDiagnostics diagnostics;
    const auto file = folder.file ("logs/mt.log");
    ASSERT_TRUE (diagnostics.open (file));
    diagnostics.setContext ("abc", 42);
    diagnostics.setActiveScope ("app.outer");

    {
        MtSpanScope span (&diagnostics, "db.set_save");
        EXPECT_STREQ (diagnostics.activeScope(), "db.set_save");
        // Result and detail are only stored here; they go out with the duration when the span
        // leaves its block.
        span.setResult ("failed");
        span.setDetail ("peers=3");
    }
    EXPECT_STREQ (diagnostics.activeScope(), "app.outer");

    {
        MtSpanScope quiet (&diagnostics, "linked.inbox_drain");
        quiet.suppress();
    }

    diagnostics.close(); // the writer thread has written every queued line
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("[mt.span] name=db.set_save duration_ms="));
    EXPECT_TRUE (lines[0].endsWith (" result=failed peers=3 instance=abc pid=42"));
}

TEST (MtSpanScope, SilentWithoutALogOrWhileItIsOff)
{
    MainThreadDiagnostics off;
    {
        MtSpanScope span (&off, "db.set_save");
        EXPECT_FALSE (span.isActive());
        // The log was never opened, so the span leaves the active scope alone too.
        EXPECT_EQ (off.activeScope(), nullptr);
    }
    MtSpanScope none (nullptr, "db.set_save");
    EXPECT_FALSE (none.isActive());
}

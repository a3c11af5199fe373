/*
 * Pins the code that classifyPackageCommitTarget gives when a target captured at one moment meets
 * the state of a later one. Three targets are built first, then a table pairs them with an open
 * flag, a file and a stable id. The expected codes are 0 for a match or when none is required, 1
 * for a cancel and 2 for a mismatch.
 */
#include "packages/PackageCommitTarget.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (PackageCommitTarget, Classification)
{
    const juce::File show ("/tmp/sets/Show.plinova");
    const auto target = makePackageCommitTarget (true, show, "set-1");
    // An empty id at the start switches the id comparison off: the "set-9" row still gives 0
    // because the file matches.
    const auto noId = makePackageCommitTarget (true, show, "");
    const auto closed = makePackageCommitTarget (false, show, "set-1");
    // Without an open Set the path passed in is dropped.
    EXPECT_EQ (closed.setFile, juce::File());

    const struct
    {
        const char* what;
        bool cancelled;
        bool requireSame;
        PackageCommitTarget target;
        bool openNow;
        juce::File file;
        const char* stable;
        int code;
    } cases[] = {
        { "same Set", false, true, target, true, show, "set-1", 0 },
        { "cancel wins", true, true, target, true, show, "set-1", 1 },
        { "cancel wins over a change", true, true, target, false, {}, "", 1 },
        { "no Set open now", false, true, target, false, show, "set-1", 2 },
        { "no Set at start", false, true, closed, true, show, "set-1", 2 },
        { "other file", false, true, target, true, juce::File ("/tmp/sets/Other.plinova"), "set-1", 2 },
        { "case counts", false, true, target, true, juce::File ("/tmp/sets/show.plinova"), "set-1", 2 },
        { "other stable id", false, true, target, true, show, "set-2", 2 },
        { "no stable id at start", false, true, noId, true, show, "set-9", 0 },
        { "not required", false, false, closed, false, {}, "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (classifyPackageCommitTarget (c.cancelled, c.requireSame, c.target, c.openNow, c.file, c.stable),
                   c.code)
            << c.what;
}

/*
 * Tries three platform helpers apart from each other: random ids for form and uniqueness, process
 * start times for giving the same answer twice, and durable moves for replacing a target or
 * leaving it alone.
 */
#include "common/TestSupport.h"
#include "platform/DurableFileMove.h"
#include "platform/ProcessLiveness.h"
#include "platform/RandomUuid.h"

#include <gtest/gtest.h>

#include <set>

using namespace plinova;

TEST (RandomUuid, VersionFourDashedLowerCase)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 200; ++i)
    {
        const auto id = makeRandomUuid();
        ASSERT_EQ (id.length(), 36);
        EXPECT_EQ (id[8], '-');
        EXPECT_EQ (id[14], '4');
        // The variant digit carries the top bits 10, which leaves only 8, 9, a or b.
        EXPECT_TRUE (juce::String ("89ab").containsChar (id[19])) << id;
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef-")) << id;
        seen.insert (id);
    }
    EXPECT_EQ (seen.size(), 200u);
}

TEST (ProcessLiveness, StartTimeNamesOneProcess)
{
    const auto mine = processStartTime (currentProcessId());
    EXPECT_GT (mine, 0);
    EXPECT_EQ (processStartTime (currentProcessId()), mine);
    // Zero means no start time, so ids that name no single process give it.
    EXPECT_EQ (processStartTime (0), 0);
    EXPECT_EQ (processStartTime (-5), 0);
}

TEST (DurableFileMove, ReplacesInOneStepAndRefusesMissingSources)
{
    test::TempFolder temp;
    const auto a = temp.file ("a.txt");
    const auto b = temp.file ("b.txt");
    a.replaceWithText ("new");
    b.replaceWithText ("old");
    EXPECT_TRUE (moveFileDurably (a, b));
    EXPECT_FALSE (a.exists());
    EXPECT_EQ (b.loadFileAsString(), "new");
    EXPECT_FALSE (moveFileDurably (temp.file ("absent"), b));
    // The refused move must leave its target's earlier content in place.
    EXPECT_EQ (b.loadFileAsString(), "new");
    // Moving a file onto itself succeeds and, as the link below shows, keeps the content.
    EXPECT_TRUE (moveFileDurably (b, b));

    EXPECT_TRUE (linkFileName (b, temp.file ("second.txt")));
    EXPECT_EQ (temp.file ("second.txt").loadFileAsString(), "new");
}

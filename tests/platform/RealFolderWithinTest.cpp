/*
 * Builds a small tree of real folders, links and a plain file, then compares the reason
 * checkRealFolderWithin gives for each path with the expected text. An empty reason means the
 * folder is accepted. The same tree then serves mayRemoveWithin, whose yes or no is checked
 * together with the line it logs on refusal.
 */
#include "platform/RealFolderWithin.h"

#include "common/LogCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
// Real folders and symbolic links in a temporary profile: a clean-up may work
// only in a folder reached from the profile through real folders.
TEST (RealFolderWithin, OnlyRealFoldersFromTheProfileDownCount)
{
    test::TempFolder temp;
    const auto profile = temp.file ("profile");
    const auto outside = temp.file ("elsewhere");
    ASSERT_TRUE (profile.getChildFile ("instances/commands").createDirectory().wasOk());
    // Makes linked/commands lead to an existing folder, so its refusal can only come from the link
    // on the way, not from a missing target.
    ASSERT_TRUE (outside.getChildFile ("commands").createDirectory().wasOk());
    ASSERT_TRUE (outside.createSymbolicLink (profile.getChildFile ("linked"), true));
    ASSERT_TRUE (outside.getChildFile ("commands").createSymbolicLink (profile.getChildFile ("instances/linked-commands"), true));
    ASSERT_TRUE (profile.getChildFile ("instances/a-file").replaceWithText ("x"));
    // Lies beside the profile and serves as a starting point itself: a link is accepted there,
    // while one below the start is refused.
    ASSERT_TRUE (profile.createSymbolicLink (temp.file ("profile-link"), true));

    struct Case
    {
        const char* what;
        juce::File folder, from;
        juce::String reason; // empty: real
    };
    const auto path = [&] (const char* relative) { return profile.getChildFile (relative).getFullPathName(); };
    // The reason names the first link met, so linked/commands is reported as linked. The path of
    // profile2 begins with the text of profile without lying inside it, which a plain prefix
    // comparison would miss; it is never created, yet the expected reason is its place, not its
    // absence.
    const Case cases[] = {
        { "the profile itself", profile, profile, {} },
        { "real folders down", profile.getChildFile ("instances/commands"), profile, {} },
        { "a linked folder", profile.getChildFile ("linked"), profile, path ("linked") + " is a symbolic link" },
        { "below a linked folder", profile.getChildFile ("linked/commands"), profile, path ("linked") + " is a symbolic link" },
        { "a linked last folder", profile.getChildFile ("instances/linked-commands"), profile,
          path ("instances/linked-commands") + " is a symbolic link" },
        { "a file", profile.getChildFile ("instances/a-file"), profile, path ("instances/a-file") + " is not a folder" },
        { "not inside", outside, profile, outside.getFullPathName() + " is not inside " + profile.getFullPathName() },
        { "a name that only starts like it", temp.file ("profile2"), profile,
          temp.file ("profile2").getFullPathName() + " is not inside " + profile.getFullPathName() },
        { "a profile that is a link", temp.file ("profile-link/instances/commands"), temp.file ("profile-link"), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (checkRealFolderWithin (c.folder, c.from), c.reason) << c.what;
    // Only the start is compared, leaving the detail in the parentheses open.
    EXPECT_TRUE (checkRealFolderWithin (profile.getChildFile ("gone"), profile).startsWith (path ("gone") + " cannot be read ("));

    // The rule as the clean-ups ask it: one line when it refuses, none when not.
    test::LogCapture log;
    EXPECT_TRUE (mayRemoveWithin (profile.getChildFile ("instances/commands"), profile, "[test] the commands"));
    EXPECT_FALSE (mayRemoveWithin (profile.getChildFile ("linked/commands"), profile, "[test] the commands"));
    EXPECT_EQ (log.lines(), juce::StringArray ("[test] the commands left as it is: " + path ("linked") + " is a symbolic link"));
}
} // namespace plinova

/*
 * Checks that changes made at run time, the last Set path and the coordination values, end up in a
 * profile file. Each test calls an update function on a fresh profiles folder and then loads the
 * profile through InstanceProfileStore, so the stored file is checked and not an object in memory.
 * For the path update, the boolean result tells whether a write took place.
 */
#include "setlifecycle/ProfileUpdates.h"

#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/InstanceProfileStore.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (ProfileUpdates, RemembersSetPathsButNeverDrafts)
{
    test::InstanceFolders folders;
    const CoordinationValues values { CoordinationAction::StopOthers, "Main Show", InstanceProtectionLevel::Normal };
    const auto profileFile = InstanceProfileStore::profileFile (folders.profiles, "main-show");

    const auto draft = draftsFolder().getChildFile ("draft_1.plinova");
    EXPECT_TRUE (isDraftSetFile (draft));
    EXPECT_FALSE (rememberLastSetPathInProfile (folders.profiles, "main-show", values, draft));
    EXPECT_FALSE (profileFile.exists());

    const auto setFile = folders.root.getChildFile ("sets/Show.plinova");
    EXPECT_FALSE (isDraftSetFile (setFile));
    EXPECT_TRUE (rememberLastSetPathInProfile (folders.profiles, "main-show", values, setFile));
    // Taken between two identical calls: the second returns false and must leave the file
    // untouched, since path and values already match.
    const auto writtenAt = profileFile.getLastModificationTime();
    EXPECT_FALSE (rememberLastSetPathInProfile (folders.profiles, "main-show", values, setFile));
    EXPECT_EQ (profileFile.getLastModificationTime(), writtenAt);

    auto profile = InstanceProfileStore::load (folders.profiles, "main-show");
    EXPECT_EQ (profile.lastSetPath, setFile.getFullPathName());
    EXPECT_EQ (profile.coordinationAction, CoordinationAction::StopOthers);
    EXPECT_EQ (profile.role, "Main"); // the built-in it started from

    // The same path with the suppress flag set writes again and clears the flag.
    profile.suppressRegistryAutoRestore = true;
    // Saved with the path still equal to setFile, so the flag is the one difference that can make
    // the next call write.
    ASSERT_TRUE (InstanceProfileStore::save (folders.profiles, profile));
    EXPECT_TRUE (rememberLastSetPathInProfile (folders.profiles, "main-show", values, setFile));
    EXPECT_FALSE (InstanceProfileStore::load (folders.profiles, "main-show").suppressRegistryAutoRestore);

    // Resetting the library clears it.
    EXPECT_TRUE (rememberLastSetPathInProfile (folders.profiles, "main-show", values, juce::File()));
    EXPECT_EQ (InstanceProfileStore::load (folders.profiles, "main-show").lastSetPath, "");
}

TEST (ProfileUpdates, CoordinationChangesAreSavedIntoTheActiveProfile)
{
    test::InstanceFolders folders;
    // The profile has no file yet, so the save must create it.
    ASSERT_TRUE (saveCoordinationToActiveProfile (folders.profiles, "stage-left",
                                                  { CoordinationAction::PauseOthers, "SFX", InstanceProtectionLevel::Emergency }));
    const auto p = InstanceProfileStore::load (folders.profiles, "stage-left");
    EXPECT_EQ (p.profileId, "stage-left");
    EXPECT_EQ (p.coordinationAction, CoordinationAction::PauseOthers);
    EXPECT_EQ (p.coordinationGroup, "SFX");
    EXPECT_EQ (p.protectionLevel, InstanceProtectionLevel::Emergency);
    // The call passes no display name, so this value comes from the profile the save started from.
    EXPECT_EQ (p.displayName, "Default");
}

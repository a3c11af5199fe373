/*
 * Checks how profiles are looked up, listed and saved when built-in records and JSON files in a
 * folder can both supply them. A file stands in for the built-in of the same id and is filled up
 * from the default record, and an unknown id gets the default values. The listing is ordered by
 * key, which for a file is its base name. Each test works in a temporary folder of its own, so the
 * results depend only on the files it writes there.
 */
#include "setlifecycle/InstanceProfileStore.h"

#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (InstanceProfileStore, BuiltInsListSortedByIdWithAnEmptyFolder)
{
    test::TempFolder folder;
    juce::StringArray ids;
    for (const auto& p : InstanceProfileStore::listProfiles (folder.path()))
        ids.add (p.profileId);
    EXPECT_EQ (ids, juce::StringArray ({ "backup-playback", "default", "emergency-carts", "main-show", "music-beds", "sound-effects" }));

    const auto builtIns = InstanceProfileStore::builtInProfiles();
    ASSERT_EQ (builtIns.size(), 6u);
    // The built-ins have an order of their own: "backup-playback" is third here but first in the
    // sorted listing.
    EXPECT_EQ (builtIns[2].profileId, "backup-playback");
    EXPECT_EQ (builtIns[2].coordinationAction, CoordinationAction::StopOthers);
    EXPECT_EQ (builtIns[2].coordinationGroup, "Main Show");
    EXPECT_EQ (builtIns[3].protectionLevel, InstanceProtectionLevel::Emergency);
    EXPECT_EQ (builtIns[5].role, "SFX");
}

TEST (InstanceProfileStore, AFileReplacesTheBuiltInFromTheDefaultRecord)
{
    test::TempFolder folder;
    test::writeInstanceFixture (folder.file ("main-show.json"), "{\"display_name\": \"Saturday Show\"}");

    const auto loaded = InstanceProfileStore::load (folder.path(), "main-show");
    EXPECT_EQ (loaded.profileId, "main-show");
    EXPECT_EQ (loaded.displayName, "Saturday Show");
    // Only the display name is in the file. The group, the empty role and the Independent action
    // are the default record's values, not a merge with the built-in.
    EXPECT_EQ (loaded.coordinationGroup, "Main Show");
    EXPECT_EQ (loaded.role, "");
    EXPECT_EQ (loaded.coordinationAction, CoordinationAction::Independent);

    for (const auto& p : InstanceProfileStore::listProfiles (folder.path()))
        if (p.profileId == "main-show")
        {
            EXPECT_EQ (p.displayName, "Saturday Show");
        }
}

TEST (InstanceProfileStore, FileBaseNameKeysTheListingButTheInnerIdIsKept)
{
    test::TempFolder folder;
    test::writeInstanceFixture (folder.file ("foyer.json"), "{\"profile_id\": \"lobby\", \"coordination_action\": \"Stop_others\"}");
    test::writeInstanceFixture (folder.file ("broken.json"), "{{");

    const auto list = InstanceProfileStore::listProfiles (folder.path());
    // Six built-ins plus two files. Sorted by key, "broken" falls after "backup-playback" at index
    // 1 and "foyer" after "emergency-carts" at index 4.
    ASSERT_EQ (list.size(), 8u);
    EXPECT_EQ (list[1].profileId, "broken"); // default record under the file's id
    EXPECT_EQ (list[1].displayName, "Default");
    EXPECT_EQ (list[4].profileId, "lobby"); // keyed "foyer"
    // Action text is matched by exact case, so "Stop_others" is not recognised and falls back to
    // Independent.
    EXPECT_EQ (list[4].coordinationAction, CoordinationAction::Independent);

    EXPECT_EQ (InstanceProfileStore::load (folder.path(), "foyer").profileId, "lobby");
}

TEST (InstanceProfileStore, UnknownIdsGetTheDefaultValuesUnderTheirOwnId)
{
    test::TempFolder folder;
    const auto p = InstanceProfileStore::load (folder.path(), "stage-left");
    EXPECT_EQ (p.profileId, "stage-left");
    EXPECT_EQ (p.displayName, "Default");
    // With no folder at all, even the id of a built-in gets the default display name.
    EXPECT_EQ (InstanceProfileStore::load (juce::File(), "main-show").displayName, "Default");
}

TEST (InstanceProfileStore, SaveRoundTripsAndRefusesEmptyOrUnsafeIds)
{
    test::TempFolder folder;
    auto profile = InstanceProfileStore::load (folder.path(), "backup-playback");
    profile.lastSetPath = "/sets/Show.plinova";
    profile.suppressRegistryAutoRestore = true;
    // An old value that the save must overwrite, so the check after reloading can tell a new stamp
    // from a copied one.
    profile.updatedAt = 5;
    ASSERT_TRUE (InstanceProfileStore::save (folder.path(), profile));

    const auto file = InstanceProfileStore::profileFile (folder.path(), "backup-playback");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], 0);

    const auto back = InstanceProfileStore::load (folder.path(), "backup-playback");
    EXPECT_EQ (back.lastSetPath, "/sets/Show.plinova");
    EXPECT_TRUE (back.suppressRegistryAutoRestore);
    EXPECT_EQ (back.coordinationAction, CoordinationAction::StopOthers);
    EXPECT_GT (back.updatedAt, 5); // stamped at save

    profile.profileId = "";
    EXPECT_FALSE (InstanceProfileStore::save (folder.path(), profile));
    profile.profileId = "../escape";
    EXPECT_FALSE (InstanceProfileStore::save (folder.path(), profile));
    // This is where the file would land if the id were joined to the folder path unchecked.
    EXPECT_FALSE (folder.path().getParentDirectory().getChildFile ("escape.json").exists());
    // The profile passed here has a valid id, so the refusal can only come from the missing
    // folder.
    EXPECT_FALSE (InstanceProfileStore::save (juce::File(), back));
    // Just the one successful save is left: the refused ones wrote nothing and no temporary file
    // remains.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles), 1);
}

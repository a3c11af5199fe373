/*
 * Checks what an import tells and offers the user: the summary text, the dialog with its buttons,
 * and the name of the Set file to write. The plans are filled in by hand through previewPlan(), so
 * no package is opened. A duplicate kind and an "unavailable" flag decide the buttons as well as
 * the meaning of a button index, which is why those are compared side by side. The target name
 * case works on a real temp folder, because its result depends on which files exist there.
 */
#include "packages/RoutingCompatReport.h"
#include "packages/SetPackageImportPreview.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Media, integrity and duplicate fields stay at their defaults, so a test sets what it is about.
// The package file need not exist, as the summary shows just its name.
SetPackage::ImportPlan previewPlan()
{
    SetPackage::ImportPlan plan;
    plan.packageFile = juce::File ("/tmp/Show.plinovapkg");
    plan.packageType = "plinova.package.set";
    plan.displayName = "Show";
    plan.existingSetName = "Old Show";
    return plan;
}
} // namespace

TEST (SetPackageImportPreview, TypeNamesAndDuplicateKinds)
{
    // An empty type gets the Set wording, while a type without a name of its own comes back
    // unchanged.
    EXPECT_EQ (packageTypeDisplayName (""), "Plinova Set Package");
    EXPECT_EQ (packageTypeDisplayName ("plinova.package.bank"), "Plinova Bank Package");
    EXPECT_EQ (packageTypeDisplayName ("plinova.package.bank_collection"), "Plinova Bank Collection");
    EXPECT_EQ (packageTypeDisplayName ("other"), "other");
    // The index is the registry kind and the value the plan kind: 2 becomes 1, 3 becomes 2, and
    // both 5 and 6 become 3. The rest give 0, the kind that gets a plain Import button.
    const int expected[] = { 0, 0, 1, 2, 0, 3, 3, 0 };
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ (planDuplicateKindForRegistryKind (kind), expected[kind]) << kind;
}

TEST (SetPackageImportPreview, SummaryLines)
{
    auto plan = previewPlan();
    plan.mediaIncluded = true;
    plan.mediaItemCount = 4;
    // The parts add up to the item count: 1 reused + 2 copied + 1 missing = 4.
    plan.mediaReusableCount = 1;
    plan.mediaToCopyCount = 2;
    plan.mediaMissingCount = 1;
    plan.integrityState = 0;
    plan.integrityCheckedCount = 7;
    plan.duplicateKind = 1;
    plan.notices.add ("A notice.");
    RoutingCompatReport routing;
    routing.status = 1;
    routing.warningCount = 1;
    routing.affectedBankCount = 1;
    // The routing line is taken from summaryText(), so its wording may change without breaking
    // this case. Block order, blank lines and the final newline are compared exactly.
    EXPECT_EQ (composeImportPreviewSummary (plan, &routing),
               "Package: Show.plinovapkg\nType: Plinova Set Package\nSet: Show\nMedia included: Yes (4 files)\n"
               "Media plan: 1 reused, 2 copied, 1 missing\nIntegrity: Verified (7 files)\n"
                   + routing.summaryText()
                   + "\nSome imported routes may not match this machine; Plinova will preserve them where possible "
                     "and fall back to safe defaults.\n\nDuplicate Set Identity Found.\nThis package appears to be "
                     "the same Set as \"Old Show\".\n\nA notice.\n");

    plan = previewPlan();
    plan.displayName = {};
    plan.integrityState = 1;
    const auto legacy = composeImportPreviewSummary (plan, nullptr);
    // Integrity follows directly on "Media included: No", so the media plan line is left out when
    // the package carries no media.
    EXPECT_TRUE (legacy.contains ("Set: (unnamed)\nMedia included: No\nIntegrity: Legacy package "));
    EXPECT_FALSE (legacy.contains ("Routing"));
}

TEST (SetPackageImportPreview, ButtonsAndChoicesPerSituation)
{
    using C = SetPackagePreviewChoice;
    struct Case
    {
        bool unavailable;
        int kind;
        juce::StringArray buttons;
        std::vector<C> choices; // for indices 0, 1, 2, -1
    };
    // When unavailable is true no row offers an import: a known duplicate can be opened or
    // restored, and kind 0 leaves a bare OK that counts as blocked.
    const std::vector<Case> cases {
        { true, 1, { "Open Existing Set", "Cancel" }, { C::openExisting, C::blocked, C::blocked, C::blocked } },
        { true, 3, { "Restore Existing Set", "Cancel" }, { C::restoreExisting, C::blocked, C::blocked, C::blocked } },
        { true, 0, { "OK" }, { C::blocked, C::blocked, C::blocked, C::blocked } },
        { false, 2, { "Open Existing Set", "Import as New Copy", "Cancel" },
          { C::openExisting, C::commitAsNewCopy, C::canceled, C::canceled } },
        { false, 3, { "Restore Existing Set", "Import as New Copy", "Cancel" },
          { C::restoreExisting, C::commitAsNewCopy, C::canceled, C::canceled } },
        { false, 0, { "Import", "Cancel" }, { C::commit, C::canceled, C::canceled, C::canceled } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.unavailable ? "unavailable " : "available ") + juce::String (c.kind));
        auto plan = previewPlan();
        plan.duplicateKind = c.kind;
        const auto dialog = composeImportPreviewDialog (plan, c.unavailable, nullptr);
        EXPECT_EQ (dialog.buttons, c.buttons);
        EXPECT_EQ (dialog.warning, c.unavailable);
        EXPECT_EQ (dialog.title, "Import Plinova Package");
        EXPECT_EQ (dialog.message.startsWith ("The media for this Set was not found"), c.unavailable);
        // Index -1 matches no button, and 2 lies past the end where there are fewer than three.
        // Neither may lead to an import, so they give canceled or blocked.
        const int indices[] = { 0, 1, 2, -1 };
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (previewChoiceForButton (c.unavailable, c.kind, indices[i]), c.choices[i]) << indices[i];
    }
}

TEST (SetPackageImportPreview, TargetNamesNeverTakeAnExistingFile)
{
    // createTempFile() picks an unused name without creating it, so the folder has to be made
    // before files go in.
    const auto folder = juce::File::createTempFile ("targets");
    folder.createDirectory();
    const juce::File package ("/elsewhere/Gig Pack.plinovapkg");

    EXPECT_EQ (importTargetSetFile ("Show: Main", package, folder), folder.getChildFile ("Show Main.plinova"));
    EXPECT_EQ (importTargetSetFile ("", package, folder), folder.getChildFile ("Gig Pack.plinova"));
    // A name of ".." must not climb out: the result still lies directly in the folder.
    EXPECT_EQ (importTargetSetFile ("..", package, folder).getParentDirectory(), folder);
    // A leading "~" (a home folder to juce::File's own joins) begins a name
    // in the folder, like any other character.
    for (const char* name : { "~", "~root", " ~ " })
        EXPECT_EQ (importTargetSetFile (name, package, folder).getParentDirectory(), folder) << name;
    // The expected path is joined as text, since getChildFile() would itself read the leading "~"
    // as a home folder.
    EXPECT_EQ (importTargetSetFile ("~", package, folder).getFullPathName(), folder.getFullPathName() + "/~.plinova");
    EXPECT_EQ (importTargetSetFile ("~root", package, folder).getFullPathName(), folder.getFullPathName() + "/~root.plinova");
    EXPECT_EQ (importTargetSetFile ("a~b", package, folder), folder.getChildFile ("a~b.plinova"));

    folder.getChildFile ("Show.plinova").create();
    EXPECT_EQ (importTargetSetFile ("Show", package, folder), folder.getChildFile ("Show (imported 2).plinova"));
    // With the plain name and the numbers 2 to 99 all taken, the search gives up with an empty
    // File, which a caller has to test for before writing.
    for (int n = 2; n <= 99; ++n)
        folder.getChildFile ("Show (imported " + juce::String (n) + ").plinova").create();
    EXPECT_EQ (importTargetSetFile ("Show", package, folder), juce::File());
    folder.deleteRecursively();
}

/*
 * Follows an import plan from conflict detection to the user's answer. detectBankPackageConflict
 * writes the matching Bank into the plan, the compose functions turn the plan into the dialog's
 * text and buttons, and bankPreviewChoiceForButton turns the pressed button back into an action.
 * The order of the buttons and the mapping of their indices have to change together, since just
 * the index links them.
 */
#include "model/Bank.h"
#include "packages/BankPackageImportPreview.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Takes just the members that conflict detection compares or copies into the plan.
Bank previewBank (int id, int index, const juce::String& name, const juce::String& stable, const juce::String& fp)
{
    Bank bank;
    bank.id = id;
    bank.index = index;
    bank.name = name;
    bank.stableBankId = stable;
    bank.bankFingerprint = fp;
    return bank;
}

// The file need not exist: the dialog text shows its name, and these tests never open it.
BankPackage::ImportPlan previewPlan (const juce::String& name, const juce::String& stable, const juce::String& fp)
{
    BankPackage::ImportPlan plan;
    plan.packageFile = juce::File ("/tmp/in/Drums.plinovabankpkg");
    plan.displayName = name;
    plan.sourceStableBankId = stable;
    plan.bankFingerprint = fp;
    return plan;
}
} // namespace

TEST (BankPackageImportPreview, ConflictsFollowIdentityThenContentThenName)
{
    // Set order differs from position order: the list order decides.
    const std::vector<Bank> banks { previewBank (10, 2, "  DRUMS ", "s-a", "bankfp2:a"),
                                    previewBank (11, 0, "Vox", "s-b", "bankfp2:b"),
                                    previewBank (12, 1, "Drums", "s-c", "bankfp2:c") };
    // The kinds are 3 for identity, 1 for content, 2 for name and 0 for no match, so the numbers
    // do not follow the order of precedence. The expected index is the Bank's own index member and
    // not its place in the list: Bank 12 is third in the list but has index 1.
    const struct
    {
        const char* name;
        const char* stable;
        const char* fp;
        int kind;
        int index;
        int id;
        const char* bankName;
    } cases[] = {
        { "Drums", "s-c", "bankfp2:b", 3, 1, 12, "Drums" },   // identity beats content and name
        { "Drums", "s-x", "bankfp2:b", 1, 0, 11, "Vox" },     // content beats name
        { "drums", "", "", 2, 2, 10, "  DRUMS " },            // trimmed, lower-cased; first in list order
        { "Other", "s-x", "bankfp2:x", 0, -1, -1, "" },
        { "", "", "", 0, -1, -1, "" },                        // empty texts never match
    };
    for (const auto& c : cases)
    {
        auto plan = previewPlan (c.name, c.stable, c.fp);
        detectBankPackageConflict (plan, banks);
        EXPECT_EQ (plan.conflictKind, c.kind) << c.name << " " << c.stable;
        EXPECT_EQ (plan.conflictBankIndex, c.index) << c.name;
        EXPECT_EQ (plan.conflictBankId, c.id) << c.name;
        EXPECT_EQ (plan.conflictBankName, c.bankName) << c.name;
        if (c.kind != 0)
        {
            // Ids start at 10 and follow the list order, so subtracting 10 gives the place in the
            // vector.
            EXPECT_EQ (plan.conflictStableBankId, banks[(size_t) (c.id - 10)].stableBankId);
        }
    }

    // An empty Bank name does not match an empty display name.
    auto plan = previewPlan ("", "", "");
    detectBankPackageConflict (plan, { previewBank (1, 0, "", "", "") });
    EXPECT_EQ (plan.conflictKind, 0);
}

// Compares whole messages, so wording, line breaks and the order of the sections are all fixed.
// The plan is filled by hand, without running the detection.
TEST (BankPackageImportPreview, MessageAndButtons)
{
    auto plan = previewPlan ("Drums", "", "");
    // The three files split into one reused, one copied and one missing, giving each number in the
    // media line a source.
    plan.mediaIncluded = true;
    plan.mediaItemCount = 3;
    plan.mediaReusableCount = 1;
    plan.mediaToCopyCount = 1;
    plan.mediaMissingCount = 1;
    plan.integrityState = 0;
    plan.integrityCheckedCount = 6;
    plan.notices.add ("Notice one.");

    auto dialog = composeBankImportPreviewDialog (plan, false, nullptr);
    EXPECT_EQ (dialog.title, "Import Plinova Bank Package");
    EXPECT_FALSE (dialog.warning);
    EXPECT_EQ (dialog.message, "Imported Package: Drums.plinovabankpkg\nBank: Drums\nMedia included: Yes (3 files)\n"
                               "Media plan: 1 reused, 1 copied, 1 missing\nIntegrity: Verified (6 files)\n\n"
                               "Notice one.");
    EXPECT_EQ (dialog.buttons, juce::StringArray ({ "Import", "Cancel" }));

    // A fresh plan drops the media counts and the notice, and the expected text shows that their
    // lines disappear completely instead of showing zeros. A blank display name is shown as
    // "(unnamed)".
    plan = previewPlan ("", "", "");
    plan.integrityState = 1;
    plan.conflictKind = 3;
    plan.conflictBankName = "Old";
    dialog = composeBankImportPreviewDialog (plan, false, nullptr);
    // The bullet and the dash are not ASCII, so they go through fromUTF8 before they are joined to
    // the plain text.
    const auto bullet = juce::String::fromUTF8 (" \xe2\x80\xa2 ");
    EXPECT_EQ (dialog.message,
               "Imported Package: Drums.plinovabankpkg\nBank: (unnamed)\nMedia included: No\n"
               "Integrity: Legacy package " + juce::String::fromUTF8 ("\xe2\x80\x94") + " no checksums\n\n"
               "Bank conflict detected.\nExisting Bank: \"Old\"\nReason: matching Bank identity (same source Bank)\n\n"
               "Choose how to import:\n"
                   + bullet + "New Copy: appends a fresh Bank with a copy-suffixed name.\n" + bullet
                   + "Replace: swaps the existing Bank's content with the imported one (keeps its stable identity).\n"
                   + bullet + "Merge: copies imported cues into empty slots only; never overwrites.");
    EXPECT_EQ (dialog.buttons, juce::StringArray ({ "New Copy", "Replace", "Merge", "Cancel" }));
    for (const auto& [kind, reason] : { std::pair { 1, "Reason: matching Bank content\n" },
                                        std::pair { 2, "Reason: matching Bank name\n" } })
    {
        plan.conflictKind = kind;
        EXPECT_TRUE (composeBankImportPreviewMessage (plan, nullptr).contains (reason)) << kind;
    }

    // The plan still holds a conflict from the loop above, but a blocked import takes precedence:
    // the dialog becomes a warning with nothing to choose except OK.
    dialog = composeBankImportPreviewDialog (plan, true, nullptr);
    EXPECT_TRUE (dialog.warning);
    EXPECT_TRUE (dialog.message.startsWith ("The media for this Bank was not found in your uploads folder"));
    EXPECT_EQ (dialog.buttons, juce::StringArray ({ "OK" }));
}

// Button indices count from 0 in the order of the dialog's list. With a conflict, 0 to 3 are New
// Copy, Replace, Merge and Cancel; without one, 0 is Import and 1 is Cancel.
TEST (BankPackageImportPreview, ButtonChoices)
{
    using C = BankPackagePreviewChoice;
    // A blocked dialog gives the same choice whichever button is reported. An index that names no
    // action, such as -1 or a 2 without a conflict, counts as canceled, so an unexpected value
    // never starts an import. New Copy and Import share one choice because both append a new Bank.
    const struct
    {
        bool blocked;
        bool conflict;
        int button;
        C choice;
    } cases[] = {
        { true, true, 0, C::blocked },        { true, false, 1, C::blocked },
        { false, true, 0, C::commitNewBank }, { false, true, 1, C::replace },
        { false, true, 2, C::merge },         { false, true, 3, C::canceled },
        { false, true, -1, C::canceled },     { false, false, 0, C::commitNewBank },
        { false, false, 1, C::canceled },     { false, false, 2, C::canceled },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bankPreviewChoiceForButton (c.blocked, c.conflict, c.button), c.choice)
            << c.blocked << c.conflict << c.button;
}

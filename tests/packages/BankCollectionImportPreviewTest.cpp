/*
 * Tests what a user is told and offered before a Bank collection package is imported. Small
 * packages are written to a temporary folder and compared with a Set's Banks to count duplicates,
 * while the summary, buttons and resulting choices are checked from plans filled in by hand. A
 * last test covers matching extracted Banks to the Set, where a table read from the package
 * supplies the identity that an extracted Bank lacks.
 */
#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "model/Bank.h"
#include "packages/BankCollectionImportPreview.h"
#include "packages/RoutingCompatReport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
Bank setBank (const juce::String& name, const juce::String& stableId, const juce::String& fingerprint)
{
    Bank bank;
    bank.name = name;
    bank.stableBankId = stableId;
    bank.bankFingerprint = fingerprint;
    return bank;
}

// A plan whose package holds a descriptor with the given "banks" elements.
BankCollectionPackage::ImportPlan planWithBanks (const test::TempFolder& temp, const juce::String& banksJson)
{
    // The text goes into the descriptor as it stands, so a case can pass something that is not an
    // array. Calls with the same temp folder use the same file path, so finish with one plan
    // before making the next.
    BankCollectionPackage::ImportPlan plan;
    plan.packageFile = temp.file ("c.plinovapkg");
    test::writeTestPackage (plan.packageFile,
                            { test::packageTextEntry ("bank-collection/collection-export.json",
                                                      "{\"banks\": " + banksJson + "}") },
                            false);
    return plan;
}
} // namespace

TEST (BankCollectionDuplicates, EachCounterCountsAPackageBankOnce)
{
    test::TempFolder temp;
    // Drums and drums differ only in case, so one package name can hit two Set Banks.
    const std::vector<Bank> set { setBank ("Drums", "id-1", "fp-1"), setBank ("Loops", "id-2", "fp-2"),
                                  setBank ("drums", "id-3", "fp-3") };
    struct Case
    {
        const char* label;
        juce::String banks;
        // The first three are expected counts for each kind of match; any counts package Banks
        // that match in at least one way, so it can be less than their sum.
        int identity, content, name, any;
    };
    // In the third case one package Bank has the id of Drums and the name of Loops, giving
    // identity 1 and name 1 but any 1. The two fingerprints in the sixth case belong to two
    // package Banks, so content and any are both 2. Fingerprints are compared with case, names
    // without.
    const std::vector<Case> cases {
        { "name ignoring case and blanks", "[{\"name\": \"  LOOPS \"}]", 0, 0, 1, 1 },
        { "fingerprint differing in case", "[{\"bank_fingerprint\": \"FP-1\"}]", 0, 0, 0, 0 },
        { "identity of one, name of another", "[{\"source_stable_bank_id\": \"id-1\", \"name\": \"Loops\"}]", 1, 0, 1, 1 },
        { "name matching two Set Banks counts once", "[{\"name\": \"DRUMS\"}]", 0, 0, 1, 1 },
        { "all empty never counts", "[{\"name\": \"\", \"bank_fingerprint\": \"\", \"source_stable_bank_id\": \"\"}]", 0, 0, 0, 0 },
        { "two package Banks", "[{\"bank_fingerprint\": \"fp-2\"}, {\"bank_fingerprint\": \"fp-3\", \"name\": \"New\"}]", 0, 2, 0, 2 },
        { "no banks array", "3", 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // The plan is built afresh for each case, so counts from the case before cannot carry
        // over.
        auto plan = planWithBanks (temp, c.banks);
        countBankCollectionDuplicates (plan, set);
        EXPECT_EQ (plan.duplicateIdentityCount, c.identity) << c.label;
        EXPECT_EQ (plan.duplicateContentCount, c.content) << c.label;
        EXPECT_EQ (plan.nameConflictCount, c.name) << c.label;
        EXPECT_EQ (plan.anyDuplicateCount, c.any) << c.label;
    }

    auto plan = planWithBanks (temp, "[{\"name\": \"Drums\"}]");
    countBankCollectionDuplicates (plan, {});
    EXPECT_EQ (plan.anyDuplicateCount, 0) << "a Set without Banks";
}

TEST (BankCollectionPreview, SummaryPiecesInOrder)
{
    BankCollectionPackage::ImportPlan plan;
    plan.packageFile = juce::File ("/tmp/Show.plinovapkg");
    plan.collectionName = "Show Pack";
    plan.sourceSetName = "Friday";
    plan.bankCount = 3;
    plan.cuePadCount = 12;
    plan.mediaIncluded = true;
    plan.mediaItemCount = 5;
    plan.mediaReusableCount = 2;
    plan.mediaToCopyCount = 1;
    plan.mediaMissingCount = 2;
    // The content count is left unset, and the expected text has no line for it. The values 1 and
    // 2 bring out both the singular and the plural wording.
    plan.duplicateIdentityCount = 1;
    plan.nameConflictCount = 2;
    plan.anyDuplicateCount = 2;
    plan.integrityState = 0;
    plan.integrityCheckedCount = 9;
    plan.notices.add ("Careful.");
    // The expected text holds bytes outside ASCII, so it must pass through fromUTF8 to compare
    // equal. A null routing report adds no text.
    EXPECT_EQ (composeBankCollectionPreviewSummary (plan, nullptr),
               juce::String::fromUTF8 (
                   "Imported Package: Show.plinovapkg\n"
                   "Type: Plinova Bank Collection Package\n"
                   "Collection: Show Pack\n"
                   "Source Set: Friday\n"
                   "Banks: 3\n"
                   "Cue Pads: 12\n"
                   "Media included: Yes (5 files)\n"
                   "Media plan: 2 reused, 1 copied, 2 missing\n"
                   "\nDuplicate Banks detected.\n"
                   "1 Bank with matching identity (same source Bank).\n"
                   "2 Banks with the same name (copy suffix will be added).\n"
                   "All Banks will be imported as new copies \xe2\x80\x94 existing Banks are never modified or removed.\n"
                   "Integrity: Verified (9 files)\n"
                   "\nCareful."));

    // Without a collection name or source Set those lines drop out, while zero counts are still
    // printed. An integrityState of 1 gives the legacy wording, where 0 gave the verified one.
    BankCollectionPackage::ImportPlan bare;
    bare.packageFile = juce::File ("/tmp/Bare.plinovapkg");
    bare.integrityState = 1;
    RoutingCompatReport routing;
    routing.status = 1;
    routing.warningCount = 1;
    const auto text = composeBankCollectionPreviewSummary (bare, &routing);
    EXPECT_EQ (text, juce::String::fromUTF8 ("Imported Package: Bare.plinovapkg\n"
                                             "Type: Plinova Bank Collection Package\n"
                                             "Banks: 0\nCue Pads: 0\nMedia included: No\n"
                                             "Integrity: Legacy package \xe2\x80\x94 no checksums\n")
                         + routing.summaryText()
                         + "\nSome imported routes may not match this machine; Plinova will preserve them where "
                           "possible and fall back to safe defaults.");
}

TEST (BankCollectionPreview, ButtonsAndChoicesFollowTheFirstCaseThatHolds)
{
    // Each plan copies the one before, so failed has duplicates as well as a failed integrity
    // check. That overlap lets the cases show which condition is decided first.
    BankCollectionPackage::ImportPlan clean;
    clean.integrityState = 0;
    auto duplicates = clean;
    // The name count alone is enough to bring up the duplicate buttons; anyDuplicateCount is not
    // set here.
    duplicates.nameConflictCount = 1;
    auto failed = duplicates;
    failed.integrityState = 2;

    struct Case
    {
        const char* label;
        // Points at the local plans above, which outlive the table.
        const BankCollectionPackage::ImportPlan* plan;
        bool mediaMissing;
        juce::StringArray buttons;
        std::vector<BankCollectionPreviewChoice> choices; // for buttons 0, 1, 2 and -1
    };
    using C = BankCollectionPreviewChoice;
    // Failed integrity outranks missing media, and missing media outranks duplicates. In the two
    // blocked cases each press gives the blocked choice. Button 1 means cancel without duplicates
    // but skip matching with them, so an index has meaning only together with the plan.
    const std::vector<Case> cases {
        { "integrity failed", &failed, true, { "OK" }, { C::blockedIntegrity, C::blockedIntegrity, C::blockedIntegrity, C::blockedIntegrity } },
        { "media missing", &duplicates, true, { "OK" }, { C::blockedMedia, C::blockedMedia, C::blockedMedia, C::blockedMedia } },
        { "no duplicates", &clean, false, { "Import All as New Banks", "Cancel" }, { C::importAll, C::canceled, C::canceled, C::canceled } },
        { "duplicates", &duplicates, false, { "Import All as New", "Skip Matching", "Cancel" },
          { C::importAll, C::skipMatching, C::canceled, C::canceled } },
    };
    for (const auto& c : cases)
    {
        const auto dialog = composeBankCollectionPreviewDialog (*c.plan, c.mediaMissing, nullptr);
        EXPECT_EQ (dialog.buttons, c.buttons) << c.label;
        // A lone OK button marks a blocked import, and those are the dialogs shown as warnings.
        EXPECT_EQ (dialog.warning, c.buttons.size() == 1) << c.label;
        // Position i here pairs with choices[i]; 2 is past the last button in most cases and -1 is
        // no button at all.
        const int presses[] { 0, 1, 2, -1 };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (bankCollectionPreviewChoice (*c.plan, c.mediaMissing, presses[i]), c.choices[(size_t) i])
                << c.label << " button " << presses[i];
    }
    EXPECT_TRUE (composeBankCollectionPreviewDialog (clean, true, nullptr)
                     .message.startsWith ("The media for these Banks was not found in your uploads folder"));
}

TEST (BankCollectionMatching, IdentityByTheNameTableThenFingerprintThenName)
{
    test::TempFolder temp;
    const auto plan = planWithBanks (temp, "[{\"name\": \"Drums\", \"source_stable_bank_id\": \"old\"}, "
                                           "{\"name\": \"Drums\", \"source_stable_bank_id\": \"id-1\"}, "
                                           "{\"name\": \"Loops\", \"source_stable_bank_id\": \"\"}]");
    const auto table = readCollectionBankNameTable (plan.packageFile);
    // Three elements leave one entry: the two named Drums share a key, and Loops has an empty id
    // and is left out.
    ASSERT_EQ (table.size(), 1u);
    EXPECT_EQ (table.at ("Drums"), "id-1") << "a later element with the same name wins";

    // Kit has the id from the table but not the name Drums, so a match for Drums can only come
    // through the table. Pads carries blanks to show that the Set's side is trimmed too.
    const std::vector<Bank> set { setBank ("Kit", "id-1", "fp-1"), setBank ("  Pads ", "id-2", "fp-2") };
    // The stable id is left unset, so identity has to be found by looking up the Bank's name in
    // the table.
    const auto extracted = [] (const juce::String& name, const juce::String& fingerprint)
    {
        Bank bank;
        bank.name = name;
        bank.bankFingerprint = fingerprint;
        return bank;
    };
    struct Case
    {
        const char* label;
        Bank bank;
        bool matches;
    };
    // Drums leads through the table to id-1 and so to Kit. Loops has no table entry, and neither
    // its name nor fp-9 occurs in the Set, so it does not match.
    const std::vector<Case> cases {
        { "identity through the table", extracted ("Drums", {}), true },
        { "fingerprint", extracted ("New", "fp-2"), true },
        { "fingerprint differing in case", extracted ("New", "FP-2"), false },
        { "name trimmed, ignoring case", extracted ("PADS", {}), true },
        { "nothing in common", extracted ("Loops", "fp-9"), false },
        { "empty name and fingerprint", extracted ({}, {}), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (collectionBankMatchesSet (c.bank, table, set), c.matches) << c.label;
    EXPECT_FALSE (collectionBankMatchesSet (extracted ("Drums", {}), table, {})) << "a Set without Banks";
    // A package that does not exist gives an empty table rather than an error, which leaves
    // fingerprint and name to match by.
    EXPECT_TRUE (readCollectionBankNameTable (temp.file ("absent.plinovapkg")).empty());
}

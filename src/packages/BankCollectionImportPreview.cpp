/*
 * Turns the import plan of a Bank collection into the preview the operator sees, and the pressed
 * button back into a decision. Counting the duplicates comes first, because the summary, the
 * button set and the reading of the button index all depend on the plan's counters. The counters
 * must therefore stay unchanged while the dialog is open. For skipping matches, a name table read
 * from the package and a matching test decide on each extracted Bank separately.
 */
#include "packages/BankCollectionImportPreview.h"

#include "model/Bank.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageReadSupport.h"
#include "packages/RoutingCompatReport.h"

namespace plinova
{
namespace
{
// The three counters overlap, so their sum is not a number of Banks: one Bank that matches by
// identity, content and name adds 3. It serves only as a test for any match at all.
bool collectionPreviewHasDuplicates (const BankCollectionPackage::ImportPlan& plan)
{
    return plan.duplicateIdentityCount + plan.duplicateContentCount + plan.nameConflictCount > 0;
}

juce::String collectionPreviewBanks (int count)
{
    return juce::String (count) + (count == 1 ? " Bank" : " Banks");
}
} // namespace

// Adds to the counters without resetting them, so it belongs on a freshly built plan; a second run
// on the same plan would double the numbers. A package that cannot be opened leaves them as they
// were.
void countBankCollectionDuplicates (BankCollectionPackage::ImportPlan& plan, const std::vector<Bank>& setBanks)
{
    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (plan.packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return;
    const auto descriptor = packageRead::readJsonObjectEntry (archive, "bank-collection/collection-export.json");
    const auto* elements = descriptor.isObject() ? descriptor.getProperty ("banks", {}).getArray() : nullptr;
    if (elements == nullptr)
        return;

    for (const auto& element : *elements)
    {
        const auto fingerprint = packageRead::textOf (element, "bank_fingerprint");
        const auto name = packageRead::textOf (element, "name").trim();
        const auto identity = packageRead::textOf (element, "source_stable_bank_id");
        // The flags collect over all Set Banks, because different Set Banks can satisfy different
        // rules. A package Bank with the id of one Set Bank and the name of another adds one to
        // identity, one to name and one to the any counter, not two to the last.
        bool content = false, named = false, same = false;
        for (const auto& bank : setBanks)
        {
            content = content || (fingerprint.isNotEmpty() && fingerprint == bank.bankFingerprint);
            named = named || (name.isNotEmpty() && name.equalsIgnoreCase (bank.name.trim()));
            same = same || (identity.isNotEmpty() && identity == bank.stableBankId);
        }
        plan.duplicateIdentityCount += same ? 1 : 0;
        plan.duplicateContentCount += content ? 1 : 0;
        plan.nameConflictCount += named ? 1 : 0;
        plan.anyDuplicateCount += (same || content || named) ? 1 : 0;
    }
}

juce::String composeBankCollectionPreviewSummary (const BankCollectionPackage::ImportPlan& plan,
                                                  const RoutingCompatReport* routing)
{
    juce::String text;
    // Ends each piece with a line break unless it already has one. A trailing "\n" in a piece
    // therefore makes no blank line; blank lines come from a leading "\n", as in the duplicates
    // block.
    const auto line = [&text] (const juce::String& piece)
    {
        text << piece;
        if (! piece.endsWith ("\n"))
            text << "\n";
    };

    line ("Imported Package: " + plan.packageFile.getFileName());
    line ("Type: Plinova Bank Collection Package\n");
    if (plan.collectionName.isNotEmpty())
        line ("Collection: " + plan.collectionName);
    if (plan.sourceSetName.isNotEmpty())
        line ("Source Set: " + plan.sourceSetName);
    line ("Banks: " + juce::String (plan.bankCount));
    line ("Cue Pads: " + juce::String (plan.cuePadCount));
    line ("Media included: " + juce::String (plan.mediaIncluded ? "Yes (" + juce::String (plan.mediaItemCount) + " files)"
                                                                : juce::String ("No")));
    // Reused and copied are shown even at zero, the other two just when they occur, for example
    // "Media plan: 3 reused, 2 copied, 1 missing".
    if (plan.mediaIncluded)
    {
        auto media = "Media plan: " + juce::String (plan.mediaReusableCount) + " reused, "
                     + juce::String (plan.mediaToCopyCount) + " copied";
        if (plan.mediaMissingCount > 0)
            media << ", " << plan.mediaMissingCount << " missing";
        if (plan.mediaInvalidCount > 0)
            media << ", " << plan.mediaInvalidCount << " invalid";
        line (media);
    }
    if (collectionPreviewHasDuplicates (plan))
    {
        juce::String duplicates = "\nDuplicate Banks detected.\n";
        if (plan.duplicateIdentityCount > 0)
            duplicates << collectionPreviewBanks (plan.duplicateIdentityCount)
                       << " with matching identity (same source Bank).\n";
        if (plan.duplicateContentCount > 0)
            duplicates << collectionPreviewBanks (plan.duplicateContentCount) << " with matching content.\n";
        if (plan.nameConflictCount > 0)
            duplicates << collectionPreviewBanks (plan.nameConflictCount)
                       << " with the same name (copy suffix will be added).\n";
        // The literal holds UTF-8 bytes outside ASCII, so it must go through fromUTF8; the plain
        // char constructor of juce::String expects ASCII.
        duplicates << juce::String::fromUTF8 ("All Banks will be imported as new copies \xe2\x80\x94 existing Banks "
                                              "are never modified or removed.\n");
        line (duplicates);
    }
    // State 0 is verified and 1 has no checksums; any other value gets the failure text.
    if (plan.integrityState == 0)
        line ("Integrity: Verified (" + juce::String (plan.integrityCheckedCount) + " files)\n");
    else if (plan.integrityState == 1)
        line (juce::String::fromUTF8 ("Integrity: Legacy package \xe2\x80\x94 no checksums\n"));
    else
        line (juce::String::fromUTF8 ("Integrity: Failed \xe2\x80\x94 package appears damaged\n"));
    if (routing != nullptr)
    {
        line (routing->summaryText() + "\n");
        if (routing->status != 0)
            line ("Some imported routes may not match this machine; Plinova will preserve them where possible and "
                  "fall back to safe defaults.\n");
    }
    for (const auto& notice : plan.notices)
        line ("\n" + notice + "\n");
    return text.trimEnd();
}

BankCollectionPreviewDialog composeBankCollectionPreviewDialog (const BankCollectionPackage::ImportPlan& plan,
                                                                bool mediaMissing, const RoutingCompatReport* routing)
{
    BankCollectionPreviewDialog dialog;
    // When media is missing, this message replaces the whole summary, so neither duplicates nor
    // routing are shown.
    dialog.message = mediaMissing
                         ? juce::String ("The media for these Banks was not found in your uploads folder, so this "
                                         "collection can't be imported.\n\nThe cue pads would have no audio. Import the "
                                         "portable package that includes the media, or point Plinova at the uploads "
                                         "folder with these files, then try again.")
                         : composeBankCollectionPreviewSummary (plan, routing);
    // The position of each button is a contract with bankCollectionPreviewChoice, which sees just
    // the index. Reordering or adding buttons here means changing that function too.
    if (plan.integrityState == 2 || mediaMissing)
    {
        dialog.warning = true;
        dialog.buttons = { "OK" };
    }
    else if (! collectionPreviewHasDuplicates (plan))
        dialog.buttons = { "Import All as New Banks", "Cancel" };
    else
        dialog.buttons = { "Import All as New", "Skip Matching", "Cancel" };
    return dialog;
}

// Both blocked states are tested before the index, since their dialog has a single "OK" at index
// 0, which would otherwise read as importAll. If both apply, the integrity failure wins.
BankCollectionPreviewChoice bankCollectionPreviewChoice (const BankCollectionPackage::ImportPlan& plan,
                                                         bool mediaMissing, int buttonIndex)
{
    if (plan.integrityState == 2)
        return BankCollectionPreviewChoice::blockedIntegrity;
    if (mediaMissing)
        return BankCollectionPreviewChoice::blockedMedia;
    if (buttonIndex == 0)
        return BankCollectionPreviewChoice::importAll;
    // Index 1 is "Skip Matching" in the three-button dialog but "Cancel" in the two-button one, so
    // the duplicate test that chose the buttons is repeated here. Index 2, -1 and anything else
    // cancel.
    if (buttonIndex == 1 && collectionPreviewHasDuplicates (plan))
        return BankCollectionPreviewChoice::skipMatching;
    return BankCollectionPreviewChoice::canceled;
}
} // namespace plinova

namespace plinova
{
std::map<juce::String, juce::String> readCollectionBankNameTable (const juce::File& packageFile)
{
    std::map<juce::String, juce::String> table;
    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return table;
    const auto descriptor = packageRead::readJsonObjectEntry (archive, "bank-collection/collection-export.json");
    if (const auto* elements = descriptor.isObject() ? descriptor.getProperty ("banks", {}).getArray() : nullptr)
        for (const auto& element : *elements)
        {
            // The name stays untrimmed because collectionBankMatchesSet looks up the extracted
            // Bank's name as it stands. If two elements are both called "Intro", the table holds
            // the id of the second.
            const auto name = packageRead::textOf (element, "name");
            const auto id = packageRead::textOf (element, "source_stable_bank_id");
            if (name.isNotEmpty() && id.isNotEmpty())
                table[name] = id;
        }
    return table;
}

bool collectionBankMatchesSet (const Bank& extracted, const std::map<juce::String, juce::String>& nameTable,
                               const std::vector<Bank>& setBanks)
{
    // The source id is found through the Bank's name. A name missing from the table just drops the
    // identity rule; the fingerprint and name rules still apply. Ids in the table are never empty,
    // so a Set Bank without a stable id cannot match by identity.
    const auto tabled = nameTable.find (extracted.name);
    // " Intro " and "INTRO" both give "intro". A blank name gives an empty key, which must not
    // match the blank name of a Set Bank.
    const auto key = extracted.name.trim().toLowerCase();
    for (const auto& bank : setBanks)
    {
        if (tabled != nameTable.end() && tabled->second == bank.stableBankId)
            return true;
        if (extracted.bankFingerprint.isNotEmpty() && extracted.bankFingerprint == bank.bankFingerprint)
            return true;
        if (key.isNotEmpty() && key == bank.name.trim().toLowerCase())
            return true;
    }
    return false;
}
} // namespace plinova

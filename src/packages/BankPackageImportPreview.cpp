/*
 * Compares an import plan with the open Set's Banks, then composes the dialog shown before an
 * import and turns the pressed button into a choice. detectBankPackageConflict writes the conflict
 * into the plan, so it has to run before the message and buttons are composed from that plan.
 * Buttons are known by position only, so the button lists and bankPreviewChoiceForButton must keep
 * the same order.
 */
#include "packages/BankPackageImportPreview.h"

#include "model/Bank.h"
#include "packages/ImportPreviewText.h"
#include "packages/RoutingCompatReport.h"

namespace plinova
{
namespace
{
// fromUTF8 is needed because a juce::String built straight from a char literal expects plain
// ASCII.
juce::String bankPreviewBullet()
{
    return juce::String::fromUTF8 (" \xe2\x80\xa2 ");
}

// " Intro " and "INTRO" give the same key.
juce::String bankNameKey (const juce::String& name)
{
    return name.trim().toLowerCase();
}

// The index and name describe the Bank as it is now; findBankPackageTarget later uses only the two
// ids.
void setBankConflict (BankPackage::ImportPlan& plan, int kind, const Bank& bank)
{
    plan.conflictKind = kind;
    plan.conflictBankName = bank.name;
    plan.conflictBankIndex = bank.index;
    plan.conflictBankId = bank.id;
    plan.conflictStableBankId = bank.stableBankId;
}
} // namespace

void detectBankPackageConflict (BankPackage::ImportPlan& plan, const std::vector<Bank>& banks)
{
    // Reset first, so a plan checked again after the Banks have changed keeps nothing of an
    // earlier match.
    plan.conflictKind = 0;
    plan.conflictBankName.clear();
    plan.conflictBankIndex = -1;
    plan.conflictBankId = -1;
    plan.conflictStableBankId.clear();

    // Each step searches the whole list before the next begins: if Bank 0 shares the name and Bank
    // 3 the stable id, the result is kind 3 with Bank 3. Empty plan values skip their step, as
    // otherwise they would match any Bank whose own value is empty.
    if (plan.sourceStableBankId.isNotEmpty())
        for (const auto& bank : banks)
            if (bank.stableBankId == plan.sourceStableBankId)
                return setBankConflict (plan, 3, bank);
    if (plan.bankFingerprint.isNotEmpty())
        for (const auto& bank : banks)
            if (bank.bankFingerprint == plan.bankFingerprint)
                return setBankConflict (plan, 1, bank);
    if (plan.displayName.isNotEmpty())
    {
        const auto key = bankNameKey (plan.displayName);
        for (const auto& bank : banks)
            if (bankNameKey (bank.name) == key)
                return setBankConflict (plan, 2, bank);
    }
}

juce::String composeBankImportPreviewMessage (const BankPackage::ImportPlan& plan, const RoutingCompatReport* routing)
{
    juce::String s;
    s << "Imported Package: " << plan.packageFile.getFileName() << "\n";
    s << "Bank: " << (plan.displayName.isNotEmpty() ? plan.displayName : "(unnamed)") << "\n";
    importPreviewText::appendPlanLines (s, plan, routing);
    if (plan.conflictKind != 0)
    {
        // detectBankPackageConflict sets only kinds 1, 2 and 3, so the last branch stands for 3.
        const char* reason = plan.conflictKind == 1   ? "matching Bank content"
                             : plan.conflictKind == 2 ? "matching Bank name"
                                                      : "matching Bank identity (same source Bank)";
        s << "\nBank conflict detected.\n";
        s << "Existing Bank: \"" << plan.conflictBankName << "\"\n";
        s << "Reason: " << reason << "\n";
        s << "\nChoose how to import:\n";
        s << bankPreviewBullet() << "New Copy: appends a fresh Bank with a copy-suffixed name.\n";
        s << bankPreviewBullet() << "Replace: swaps the existing Bank's content with the imported one (keeps its "
                                    "stable identity).\n";
        s << bankPreviewBullet() << "Merge: copies imported cues into empty slots only; never overwrites.\n";
    }
    for (const auto& notice : plan.notices)
        s << "\n" << notice << "\n";
    // The sections end in line breaks of their own; this drops those left at the end of the
    // message.
    return s.trimEnd();
}

BankPackagePreviewDialog composeBankImportPreviewDialog (const BankPackage::ImportPlan& plan, bool blocked,
                                                         const RoutingCompatReport* routing)
{
    BankPackagePreviewDialog dialog;
    dialog.title = "Import Plinova Bank Package";
    dialog.warning = blocked;
    // A blocked import shows neither plan nor routes, and its single button leads to `blocked`
    // whatever index comes back.
    if (blocked)
    {
        dialog.message = "The media for this Bank was not found in your uploads folder, so it can't be imported.\n\n"
                         "The cue pads would have no audio. Import the portable package that includes the media, "
                         "or point Plinova at the uploads folder with these files, then try again.";
        dialog.buttons = { "OK" };
        return dialog;
    }
    dialog.message = composeBankImportPreviewMessage (plan, routing);
    // Index 1 means Replace in the first list but Cancel in the second, which is why
    // bankPreviewChoiceForButton needs the conflict flag as well.
    if (plan.conflictKind != 0)
        dialog.buttons = { "New Copy", "Replace", "Merge", "Cancel" };
    else
        dialog.buttons = { "Import", "Cancel" };
    return dialog;
}

BankPackagePreviewChoice bankPreviewChoiceForButton (bool blocked, bool conflict, int buttonIndex)
{
    if (blocked)
        return BankPackagePreviewChoice::blocked;
    if (buttonIndex == 0)
        return BankPackagePreviewChoice::commitNewBank;
    if (conflict && buttonIndex == 1)
        return BankPackagePreviewChoice::replace;
    if (conflict && buttonIndex == 2)
        return BankPackagePreviewChoice::merge;
    // Reached by Cancel in either list and by every other index, negative ones included.
    return BankPackagePreviewChoice::canceled;
}
} // namespace plinova

#pragma once

#include "packages/BankCollectionPackage.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
struct Bank;
struct RoutingCompatReport;

// Fills the plan's four duplicate counters from the collection descriptor's
// "banks" against the Banks of the open Set: identity (same source stable
// bank id), content (same fingerprint, exactly), name (trimmed, ignoring
// case) and any of the three. Each package Bank counts at most once per
// counter; an unreadable descriptor counts nothing.
void countBankCollectionDuplicates (BankCollectionPackage::ImportPlan& plan, const std::vector<Bank>& setBanks);

// The preview's summary, trailing white space removed; `routing` is the audit
// of the plan's routes, null when the package carries none.
juce::String composeBankCollectionPreviewSummary (const BankCollectionPackage::ImportPlan& plan,
                                                  const RoutingCompatReport* routing);

enum class BankCollectionPreviewChoice
{
    importAll,
    skipMatching,
    blockedIntegrity, // "Import blocked: collection package failed integrity check"
    blockedMedia,     // "Import blocked: media for this collection was not found"
    canceled          // "Import canceled"
};

// What the preview dialog shows.
struct BankCollectionPreviewDialog
{
    bool warning = false;
    juce::String message;
    juce::StringArray buttons;
};

BankCollectionPreviewDialog composeBankCollectionPreviewDialog (const BankCollectionPackage::ImportPlan& plan,
                                                                bool mediaMissing, const RoutingCompatReport* routing);

// The operator's pressed button (any index; -1 or out of range for none).
BankCollectionPreviewChoice bankCollectionPreviewChoice (const BankCollectionPackage::ImportPlan& plan,
                                                         bool mediaMissing, int buttonIndex);
} // namespace plinova

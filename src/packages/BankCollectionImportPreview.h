#pragma once

#include "packages/BankCollectionPackage.h"

#include <juce_core/juce_core.h>

#include <map>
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

namespace plinova
{
// The matching rule of "Skip Matching". The name table maps each descriptor
// Bank name (exactly as written) with a non-empty source stable bank id to
// that id, a later element replacing an earlier one; empty when unreadable.
std::map<juce::String, juce::String> readCollectionBankNameTable (const juce::File& packageFile);

// True when the extracted Bank matches a Bank of the Set: the table's id for
// its name equals the Set Bank's stable id, or the fingerprints are equal and
// not empty, or the names, trimmed and lower-cased, are equal and not empty.
bool collectionBankMatchesSet (const Bank& extracted, const std::map<juce::String, juce::String>& nameTable,
                               const std::vector<Bank>& setBanks);
} // namespace plinova

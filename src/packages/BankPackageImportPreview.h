#pragma once

#include "packages/BankPackage.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
struct Bank;
struct RoutingCompatReport;

// Fills the plan's conflict fields from the open Set's Banks, in list order:
// the same source stable Bank id (kind 3), else the same Bank fingerprint
// (kind 1), else the same name trimmed and lower-cased (kind 2). The first
// match of a step decides; no match leaves kind 0 and index -1.
void detectBankPackageConflict (BankPackage::ImportPlan& plan, const std::vector<Bank>& banks);

// What the preview dialog shows.
struct BankPackagePreviewDialog
{
    bool warning = false; // the "!" mark (import blocked), else "i"
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
};

// The message lines of the preview; `routing` is the audit of the plan's
// routes, null when the package carries none.
juce::String composeBankImportPreviewMessage (const BankPackage::ImportPlan& plan, const RoutingCompatReport* routing);

BankPackagePreviewDialog composeBankImportPreviewDialog (const BankPackage::ImportPlan& plan, bool blocked,
                                                         const RoutingCompatReport* routing);

enum class BankPackagePreviewChoice
{
    commitNewBank,
    replace,
    merge,
    blocked, // "Import blocked: media not found in your uploads folder"
    canceled // "Import canceled"
};

BankPackagePreviewChoice bankPreviewChoiceForButton (bool blocked, bool conflict, int buttonIndex);
} // namespace plinova

#pragma once

#include "packages/SetPackage.h"

#include <juce_core/juce_core.h>

namespace plinova
{
struct RoutingCompatReport;

// "Plinova Set Package", "Plinova Bank Package", "Plinova Bank Collection",
// any other type unchanged, "Plinova Set Package" for an empty one.
juce::String packageTypeDisplayName (const juce::String& packageType);

// The Sets registry's duplicate kinds as the plan's: 2 (same identity) -> 1,
// 3 (same content) -> 2, 5 and 6 (a deleted match) -> 3, anything else -> 0.
int planDuplicateKindForRegistryKind (int registryKind);

// The summary lines of the import preview; `routing` is the audit of the
// plan's routes, null when the package carries none.
juce::String composeImportPreviewSummary (const SetPackage::ImportPlan& plan, const RoutingCompatReport* routing);

// What the preview dialog shows.
struct SetPackagePreviewDialog
{
    bool warning = false; // the "!" mark (media unavailable), else "i"
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
};

SetPackagePreviewDialog composeImportPreviewDialog (const SetPackage::ImportPlan& plan, bool mediaUnavailable,
                                                    const RoutingCompatReport* routing);

enum class SetPackagePreviewChoice
{
    openExisting,
    restoreExisting,
    commit,
    commitAsNewCopy,
    blocked, // "Import blocked: media not found in your uploads folder"
    canceled // "Import canceled"
};

// The operator's pressed button (any index; -1 or out of range for none).
SetPackagePreviewChoice previewChoiceForButton (bool mediaUnavailable, int duplicateKind, int buttonIndex);
} // namespace plinova

namespace plinova
{
// The new Set file of an import in `folder`: the plan's display name (else the
// package's name, else "Imported Set") as a legal file name + ".plinova",
// or, when taken, name + " (imported n).plinova" for the first free n from 2
// to 99; a name that would leave the folder becomes "Imported Set.plinova".
// An empty File when every one of those names is taken: an import never
// replaces an existing Set file.
juce::File importTargetSetFile (const juce::String& displayName, const juce::File& packageFile, const juce::File& folder);
} // namespace plinova

#pragma once

#include "packages/ImportRoutingSummary.h"
#include "packages/PackageImportFields.h"
#include "packages/PackageMediaExtraction.h"
#include "packages/PackageReadSupport.h"
#include "packages/PackageValidationReport.h"
#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plinova
{
struct Bank;
struct Cart;

// The Bank package (".plinovabankpkg", type "plinova.package.bank"): one Bank
// and its carts as Bank JSON, two JSON descriptors, optionally the audio the
// carts use, and the checksum manifest. Writing and read-only planning run on
// the package worker; nothing here touches the open Set or a view, and
// nothing throws.
class BankPackage
{
public:
    using StageFunction = std::function<void (const juce::String&)>;
    using TimingFunction = std::function<void (const juce::String& phase, double ms, const juce::String& detail)>;

    struct ExportOptions
    {
        bool includeMedia = false;
        juce::String notes;
    };

    struct ExportResult
    {
        int copiedMediaCount = 0;
        int missingMediaCount = 0;
        bool mediaIncluded = false;
        juce::String packageId;
    };

    // Writes the package at `destination` through a temporary sibling; an
    // existing destination stays untouched on failure. `carts` decide the order
    // of media discovery; null pointers are skipped.
    static bool exportBank (const juce::File& destination, const Bank& bank, const std::vector<const Cart*>& carts,
                            const ExportOptions& options, ExportResult& result, juce::String& error,
                            double* progress, const StageFunction& onStage, const CancelToken* cancel,
                            const TimingFunction& perfHook);

    // What validation reads from "plinova-bank.json" and "manifest.json".
    struct ManifestInfo
    {
        juce::String packageFormatVersion;
        juce::String packageType;
        juce::String exportedAt;
        juce::String appVersion;
        juce::String displayName;
        juce::String bankFingerprint;
        juce::String sourceStableBankId;
        juce::String sourcePackageId;
        juce::String exportMode;
        juce::String notes;
        bool mediaIncluded = false;
        int mediaCount = 0;
        int missingMediaCount = 0;
    };

    // One cart reference of a package without media.
    using MediaReference = PackageCartReference;

    using LocalMediaMap = PackageLocalMediaMap;

    struct ImportPlan : PackageImportPlanFields, PackageImportRefusalFields
    {
        juce::String packageExtension; // lower case, no leading dot
        juce::String displayName;
        juce::String bankFingerprint;
        juce::String sourceStableBankId;
        juce::String sourcePackageId;

        // Written by the import preview, never by the reader.
        int conflictKind = 0; // 1 matching content, 2 matching name, 3 matching identity
        juce::String conflictBankName;
        int conflictBankIndex = -1;
        // The matched Bank's id and stable id: the commit finds its target by
        // these, as the Banks may be moved, inserted or deleted meanwhile.
        int conflictBankId = -1;
        juce::String conflictStableBankId;
    };

    struct ImportResult : PackageImportResultFields
    {
        juce::String sourcePackageId;
    };

    // The packaged Bank and its carts (id and Bank id -1, empty stable id,
    // the package id as source package id), the packaged media published into
    // `localMediaStore` and the carts pointed at those files. Media left in the
    // store by a failed run are reused later; the Set is never touched.
    static bool extractPayload (const juce::File& packageFile, const juce::File& localMediaStore, Bank& bank,
                                std::vector<Cart>& carts, ImportResult& result, juce::String& error,
                                double* progress, const CancelToken* cancel);

    // The extraction, then each pending registration whose original path the
    // library already holds (same bytes) relinked to the library's file.
    static bool extractPayloadWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                              const LocalMediaMap* localMedia, Bank& bank, std::vector<Cart>& carts,
                                              ImportResult& result, juce::String& error, double* progress,
                                              const CancelToken* cancel);

    // True for a structurally sound Bank package of format 1. No legacy
    // defaults: a missing format version or package type is refused.
    static bool validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error);

    // The read-only import plan; the plan is filled on refusal too. True also
    // when the checksums fail (integrityState 2): the import refuses such a package.
    static bool buildImportPlan (const juce::File& packageFile, const juce::File& localMediaStore, ImportPlan& plan,
                                 juce::String& error, double* progress, const CancelToken* cancel);

    // The plan, with items whose original path the map resolves to an existing
    // file moved from "to copy" to "reusable".
    static bool buildImportPlanWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                               const LocalMediaMap* localMedia, ImportPlan& plan,
                                               juce::String& error, double* progress, const CancelToken* cancel);

    // The carts' file references in the Bank JSON (packages without media),
    // duplicates kept; `unreadable` tells a Bank JSON that could not be read.
    static std::vector<MediaReference> collectMediaReferences (const juce::File& packageFile, bool* unreadable);
};

// Appends the package's Bank route and one cue route per cart; the Set
// defaults stay unset. Reports nothing.
void readBankRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& routing);

// The export destination for a chosen file: given ".plinovabankpkg" unless it
// already has that extension (in any case).
juce::File withBankPackageExtension (const juce::File& chosen);
} // namespace plinova

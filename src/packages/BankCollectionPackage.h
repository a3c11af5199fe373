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

// The Bank collection package (".plinovapkg", type
// "plinova.package.bank_collection"): several Banks of one Set, each as Bank
// JSON under "bank-collection/banks/", a collection descriptor listing them,
// optionally the audio their carts use, and the checksum manifest. Writing,
// planning and extraction run on the package worker; nothing here touches
// the open Set or a view, and nothing throws.
class BankCollectionPackage
{
public:
    using StageFunction = std::function<void (const juce::String&)>;
    using TimingFunction = std::function<void (const juce::String& phase, double ms, const juce::String& detail)>;

    struct ExportOptions
    {
        bool includeMedia = true;
        juce::String collectionName;
        juce::String notes;
    };

    struct ExportResult
    {
        int bankCount = 0;
        int cuePadCount = 0;
        int copiedMediaCount = 0;
        int missingMediaCount = 0;
        bool mediaIncluded = false;
        juce::String packageId;
    };

    // Writes the package at `destination` through a temporary sibling; an
    // existing destination stays untouched on failure. `cartsPerBank` runs
    // parallel to `banks`; no pointer may be null.
    static bool exportCollection (const juce::File& destination, const juce::String& sourceSetName,
                                  const juce::String& sourceSetStableId, const std::vector<Bank>& banks,
                                  const std::vector<std::vector<const Cart*>>& cartsPerBank,
                                  const ExportOptions& options, ExportResult& result, juce::String& error,
                                  double* progress, const StageFunction& onStage, const CancelToken* cancel,
                                  const TimingFunction& perfHook);

    // The archive path of the Bank at 0-based list position `index`:
    // "bank-collection/banks/bank-001.json" for the first.
    static juce::String bankEntryName (int index);

    // What validation reads from "manifest.json" and the collection descriptor.
    struct ManifestInfo
    {
        juce::String packageFormatVersion;
        juce::String packageType;
        juce::String exportedAt;
        juce::String appVersion;
        juce::String collectionName;
        juce::String sourceSetName;
        juce::String sourceSetStableId;
        juce::String sourcePackageId;
        juce::String exportMode;
        bool mediaIncluded = false;
        int mediaCount = 0;
        int missingMediaCount = 0;
        int bankCount = 0;
        int cuePadCount = 0;
    };

    // One cart reference of a package without media.
    using MediaReference = PackageCartReference;

    using LocalMediaMap = PackageLocalMediaMap;

    struct ImportPlan : PackageImportPlanFields, PackageImportRefusalFields
    {
        juce::String collectionName;
        juce::String sourceSetName;
        juce::String sourcePackageId;
        int bankCount = 0;
        int cuePadCount = 0;

        // Written by the import preview, never by the reader.
        int duplicateContentCount = 0;
        int nameConflictCount = 0;
        int duplicateIdentityCount = 0;
        int anyDuplicateCount = 0;
    };

    struct ImportResult : PackageImportResultFields
    {
        int bankCount = 0;
        int cuePadCount = 0;
        juce::String sourcePackageId;
    };

    // True for a structurally sound Bank collection package of format 1. The
    // package type comes from the manifest only; nothing has a legacy default.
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

    // The carts' file references of every Bank file in the archive (packages
    // without media), duplicates kept; `unreadable` tells that no Bank file
    // was found or one could not be read.
    static std::vector<MediaReference> collectMediaReferences (const juce::File& packageFile, bool* unreadable);

    // Decodes the Banks the descriptor lists, in its order, puts the packaged
    // media into the store and points the carts at the local files.
    static bool extractPayload (const juce::File& packageFile, const juce::File& localMediaStore,
                                std::vector<Bank>& banks, std::vector<std::vector<Cart>>& cartsPerBank,
                                ImportResult& result, juce::String& error, double* progress,
                                const CancelToken* cancel);

    // The extraction, then carts pointed at files the library already holds
    // for their original paths instead of the store copies.
    static bool extractPayloadWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                              const LocalMediaMap* localMedia, std::vector<Bank>& banks,
                                              std::vector<std::vector<Cart>>& cartsPerBank, ImportResult& result,
                                              juce::String& error, double* progress, const CancelToken* cancel);
};

// Appends one Bank route per element of the collection descriptor's "banks"
// (and cue routes for any "carts" they carry); the Set defaults stay unset.
// Reports nothing.
void readCollectionRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& routing);
} // namespace plinova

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
class MediaLibrary;

// The Set package (".plinovapkg" or ".plinovaset", type "plinova.package.set"):
// a cleaned copy of the Set file, two JSON descriptors, optionally the audio
// the carts use, and the checksum manifest. Writing and read-only planning;
// nothing here touches the open Set or a view, and nothing throws.
class SetPackage
{
public:
    using StageFunction = std::function<void (const juce::String&)>;
    using TimingFunction = std::function<void (const juce::String& phase, double ms, const juce::String& detail)>;

    struct ExportOptions
    {
        bool includeMedia = false;
        juce::String displayName; // may be empty: the name stored in the file, then the file name
        juce::String notes;
    };

    struct ExportResult
    {
        int copiedMediaCount = 0;
        int missingMediaCount = 0;
        bool mediaIncluded = false;
    };

    // Writes the package of the Set file at `destination` (through a temporary
    // sibling; an existing destination stays untouched on failure). The Set
    // data is taken through SQLite on a connection of its own, so saves still
    // in the file's write-ahead log are part of the package.
    static bool exportSetSnapshot (const juce::File& setFile, const juce::File& destination,
                                   const juce::String& stableSetId, const juce::String& contentFingerprint,
                                   const juce::String& sourcePackageId, const juce::StringArray& mediaPaths,
                                   const ExportOptions& options, ExportResult& result, juce::String& error,
                                   const StageFunction& onStage, double* progress, const CancelToken* cancel,
                                   const TimingFunction& perfHook);

    // What manifest validation hands to the plan.
    struct ManifestInfo
    {
        juce::String packageFormatVersion;
        juce::String packageType;
        bool legacyFormat = false;
        juce::String displayName;
        juce::String stableSetId;
        juce::String contentFingerprint;
        bool mediaIncluded = false;
    };

    // One cart reference of a package without media.
    using MediaReference = PackageCartReference;

    using LocalMediaMap = PackageLocalMediaMap;

    struct ImportPlan : PackageImportPlanFields
    {
        bool legacyFormat = false;
        juce::String displayName;
        juce::String stableSetId;
        juce::String contentFingerprint;

        // Written by the import preview, never by the reader.
        int duplicateKind = 0; // 0 none, 1 same identity, 2 same content, 3 a matching deleted Set
        juce::String existingSetName;
        juce::File existingSetFile;
        juce::String existingStableSetId;
    };

    static bool validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error);

    // The read-only import plan. True also when the checksums fail
    // (integrityState 2): the import refuses such a package.
    static bool buildImportPlan (const juce::File& packageFile, const juce::File& mediaRoot,
                                 const MediaLibrary* library, ImportPlan& plan, juce::String& error,
                                 double* progress, const CancelToken* cancel);

    // The plan without the library, with items whose original path the map
    // resolves to an existing file moved from "to copy" to "reusable".
    static bool buildImportPlanWithLocalMedia (const juce::File& packageFile, const juce::File& mediaRoot,
                                               const LocalMediaMap* localMedia, ImportPlan& plan,
                                               juce::String& error, double* progress, const CancelToken* cancel);

    // What an import's extraction did; filled on the package worker, read
    // afterwards on the message thread.
    struct ImportResult : PackageImportResultFields
    {
        int relinkedCartCount = 0;
    };

    // The packaged Set data becomes `targetSetFile` (through a temporary
    // sibling; an existing target is replaced only by the publish step) and
    // the packaged media go into the local media cache below `mediaRoot`, the
    // carts pointed at the local copies. With a library, cached files are
    // registered in it; without, they are listed as pending registrations.
    static bool extractPayload (const juce::File& packageFile, const juce::File& targetSetFile,
                                const juce::File& mediaRoot, MediaLibrary* library, ImportResult& result,
                                juce::String& error, double* progress, const CancelToken* cancel);

    // The extraction without a library, then every pending registration whose
    // original path the map resolves to another local file is pointed there.
    static bool extractPayloadWithLocalMedia (const juce::File& packageFile, const juce::File& targetSetFile,
                                              const juce::File& mediaRoot, const LocalMediaMap* localMedia,
                                              ImportResult& result, juce::String& error, double* progress,
                                              const CancelToken* cancel);

    // The carts' file references of the packaged Set (packages without media).
    static std::vector<MediaReference> collectMediaReferences (const juce::File& packageFile, bool* unreadable);
};

// Copies the Set data into `copy` (which must not exist) through SQLite on a
// connection of its own: the copy holds every committed save, also those
// still in the source's write-ahead log, and a checkpoint running meanwhile
// cannot tear it.
bool snapshotSetDataForPackage (const juce::File& setFile, const juce::File& copy);

// Removes this machine's session layout and processing preset from a copy of
// Set data and folds the changes into the main file.
bool scrubSetDataForPackage (const juce::File& file, juce::String& error);

// The export destination for a chosen file: kept when its extension is
// ".plinovapkg" or ".plinovaset" in any case, else given ".plinovapkg" in
// place of its extension ("Live 2.0" becomes "Live 2.plinovapkg").
juce::File withSetPackageExtension (const juce::File& chosen);

// The routing facts of the packaged Set; whatever cannot be read stays empty.
void readSetRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& summary);
} // namespace plinova

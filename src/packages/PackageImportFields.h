#pragma once

#include "packages/ImportRoutingSummary.h"
#include "packages/PackageMediaExtraction.h"
#include "packages/PackageReadSupport.h"
#include "packages/PackageValidationReport.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace plinova
{
// What the import plans of the Set, Bank and Bank-collection packages share:
// the package, its media plan, the notices, the checksum check and the routes.
struct PackageImportPlanFields
{
    juce::File packageFile;
    juce::String packageType;
    juce::String packageFormatVersion;
    bool mediaIncluded = false;

    int mediaItemCount = 0;
    int mediaReusableCount = 0;
    int mediaToCopyCount = 0;
    int mediaMissingCount = 0;
    int mediaInvalidCount = 0;

    std::vector<PackageCartReference> mediaReferences; // only for a package without media
    bool mediaReferencesUnreadable = false;

    juce::StringArray notices;

    int integrityState = 1; // 0 verified, 1 legacy (no checksums), 2 failed
    int integrityCheckedCount = 0;
    packageValidation::Report validationReport;
    ImportRoutingSummary routing;
};

// The Bank and Bank-collection plans also keep why they were refused and the
// checksum check's details.
struct PackageImportRefusalFields
{
    int failureKind = 0; // 1 structural, 2 unsupported package type, 3 newer package format
    juce::String errorMessage;

    int integrityMismatchedCount = 0;
    int integrityMissingCount = 0;
    int integrityInvalidCount = 0;
    juce::String integrityMessage;
};

// What the extractions of the three packages share: the media counts and the
// files still to register.
struct PackageImportResultFields
{
    using PendingRegistration = PackageMediaRegistration;

    int mediaItemCount = 0;
    int reusedCount = 0;
    int copiedCount = 0;
    int registeredCount = 0;
    int missingCount = 0;
    int invalidCount = 0;
    bool mediaManifestRead = false;
    std::vector<PendingRegistration> pendingRegistrations;
    std::map<juce::String, juce::String> relinkedPaths; // local file path -> original path
};
} // namespace plinova

#pragma once

#include "packages/ImportRoutingSummary.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageValidationReport.h"
#include "platform/CancelToken.h"
#include "platform/DriveSpace.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plinova
{
class PackageArchiveReader;

// One cart's file reference in a package without media; the Set, Bank and
// Bank-collection import plans share it.
struct PackageCartReference
{
    juce::String mediaAssetId; // empty when the packaged Set has no asset column
    juce::String filePath;
};

// Key: canonical source path key; value: the playable local file of the
// library asset with that key.
using PackageLocalMediaMap = std::map<juce::String, juce::String>;

// What the package readers share: the refusal texts, reading JSON entries of
// an archive, the version rule and the media plan of a media manifest item.
namespace packageRead
{
inline constexpr const char* damagedText = "This package appears incomplete or damaged and cannot be imported safely.";
inline constexpr const char* newerFormatText =
    "This package was created by a newer Plinova package format and cannot be imported safely.";
inline constexpr const char* unsupportedTypeText = "This package type is not supported by this version of Plinova.";

// A JSON entry of an open archive as an object; a void var when the entry is
// absent, unreadable, empty or not an object, with `reason` (optional) saying
// which: empty when absent, otherwise the reader's refusal ("JSON nested
// deeper than 256 levels", notAJsonObjectReason, ...).
juce::var readJsonObjectEntry (PackageArchiveReader& archive, const juce::String& name,
                               juce::String* reason = nullptr);
inline constexpr const char* notAJsonObjectReason = "it is not a JSON object";

// The refusal of an entry that is there but cannot be used, with the reader's
// reason: The package entry "name" cannot be read: <reason>.
juce::String describeUnreadableEntry (const juce::String& name, const juce::String& reason);

// A member as text (empty when absent), as a boolean (false when absent) or
// as an integer (`fallback` when absent).
juce::String textOf (const juce::var& object, const char* key);
bool boolOf (const juce::var& object, const char* key);
int intOf (const juce::var& object, const char* key, int fallback);

// A count of a package's manifest (0 when absent), read strictly: a member
// that is not a whole number from 0 to 2^31 - 1 is refused (false, `error`
// naming it and its value as written).
bool countOf (const juce::var& object, const char* key, const juce::String& entryName, int& value,
              juce::String& error);

// Opens the package and reads its two JSON descriptors. False with
// damagedText when the file is absent or unreadable, one of `requiredEntries`
// is missing or a descriptor is not a JSON object.
bool readPackageDescriptors (const juce::File& packageFile, const juce::StringArray& requiredEntries,
                             const juce::String& firstPath, juce::var& first, const juce::String& secondPath,
                             juce::var& second, juce::String& error);

// The format rule of a descriptor: an empty version is damage, another major
// version than 1 a newer format, another type than `expectedType` unsupported.
bool checkFormatAndType (const juce::String& formatVersion, const juce::String& packageType,
                         const juce::String& expectedType, juce::String& error);

// The carts' file references of a Bank JSON object (an empty path is
// skipped). False when it is not an object or has no "carts" array.
bool appendBankCartReferences (const juce::var& bankJson, std::vector<PackageCartReference>& references);

// The Bank route of a Bank JSON object and one cue route per cart.
void appendBankJsonRoutes (const juce::var& bankJson, ImportRoutingSummary& routing);

// The media manifest's "items", or null when it is absent, unreadable or has
// none. `holder` keeps the parsed manifest alive. `reason` (optional) is
// empty when the manifest is absent, and otherwise says why it cannot be
// used (the reader's refusal, not an object, no "items" list).
const juce::Array<juce::var>* mediaManifestItems (PackageArchiveReader& archive, juce::var& holder,
                                                  juce::String* reason = nullptr);

// Empty when no two items of a media manifest name the same original path
// (by its path key) or the same package path, as a writer never does;
// otherwise the refusal naming the repeated path.
juce::String describeRepeatedMediaItem (const juce::Array<juce::var>& items);

// Why the media manifest of a package file cannot be imported: present but
// unreadable (see mediaManifestItems) or repeating an item. Empty when the
// package has none or it is usable; the import reads it whenever it is there.
juce::String describeUnusableMediaManifest (const juce::File& packageFile);

// How far a package may unpack, decided by the declared (uncompressed) sizes
// before anything is inflated; entry streams stop at each entry's declared
// size, so extraction never goes past them. How much an entry shrank says
// nothing about hostility (a minute of digital silence packs into a few
// hundred bytes), so the ratio is not a limit. Backup bundles, which carry a
// whole profile, keep to a rule of their own built on these fields.
struct UnpackLimits
{
    juce::int64 maxTotalBytes = juce::int64 (16) << 30; // 16 GiB
    // The largest single file a package may carry: the largest WAV or AIFF
    // file there can be (their sizes are 32-bit), far above any cue or track.
    juce::int64 maxEntryBytes = juce::int64 (4) << 30;  // 4 GiB
    // What must stay free on the drive once the package is unpacked: the
    // program goes on writing its Sets, logs, databases and cache there.
    juce::int64 keepFreeBytes = kDriveKeepFreeBytes;
    // The free bytes of the drive holding an existing folder, negative when
    // unknown. Empty: the drive's own figure (freeBytesOnDrive: 0 on a full
    // drive, negative only when the drive cannot be asked).
    std::function<juce::int64 (const juce::File& folder)> freeBytesOf;
};

// Empty when `declaredBytes` (the total) and `largestEntryBytes` fit the
// limits and `freeBytes` on the target's drive (negative: unknown) with
// keepFreeBytes to spare; otherwise the refusal, naming the sizes (exact
// byte counts as well where the rounded figures would read the same).
juce::String describeUnpackRefusal (juce::int64 declaredBytes, juce::int64 largestEntryBytes, juce::int64 freeBytes,
                                    const UnpackLimits& limits = {});

// The sum and the largest of the declared sizes of an open archive's file
// entries.
void measureDeclaredSizes (const PackageArchiveReader& archive, juce::int64& declaredBytes,
                           juce::int64& largestEntryBytes);

// describeUnpackRefusal for an open archive (the sum and the largest of its
// entries' declared sizes) unpacking below `target`.
juce::String describeUnpackRefusal (const PackageArchiveReader& archive, const juce::File& target,
                                    const UnpackLimits& limits = {});

// The same for a package file (empty when it cannot be opened as an archive).
juce::String describeUnpackRefusal (const juce::File& packageFile, const juce::File& target);

// The version rule: the text up to its first "." must be exactly "1".
bool isSupportedMajorVersion (const juce::String& version);

enum class PlannedMedia
{
    missing,  // marked missing by the writer
    invalid,  // an empty or unsafe path, or one outside "media/assets/"
    reusable, // already on this machine
    toCopy
};

// What the import would do with one media manifest item. `inLibrary` (may be
// empty) answers whether the media library already plays the original path;
// otherwise the item is reusable when <mediaRoot>/<rest of its package path>
// exists. A rest that would not stay below the media root (a leading "~" is
// the home folder to juce::File) is invalid, as the extraction finds it, and
// is never looked up.
PlannedMedia planMediaItem (const juce::var& item, const juce::File& mediaRoot,
                            const std::function<bool (const juce::String& originalPath)>& inLibrary);

// The media counts of an import plan.
struct MediaPlanCounts
{
    int items = 0;
    int reusable = 0;
    int toCopy = 0;
    int missing = 0;
    int invalid = 0;
};

// Counts the items of the package's media manifest with planMediaItem (all 0
// when the package or its manifest cannot be read); an item to copy whose
// file the archive does not hold counts as invalid, as the import would find
// it. False when the cancel token fires before an item.
bool countPackageMedia (const juce::File& packageFile, const juce::File& mediaRoot,
                        const std::function<bool (const juce::String& originalPath)>& inLibrary,
                        MediaPlanCounts& counts, const CancelToken* cancel);

// Reads the media manifest again and moves one item from toCopy to reusable
// for every item (not missing, with an original path) that the local media
// map resolves to an existing file, while toCopy stays above 0. False when the
// cancel token fires.
bool recountWithLocalMedia (const juce::File& packageFile, const std::map<juce::String, juce::String>& localMedia,
                            int& toCopy, int& reusable, const CancelToken* cancel);

// The report of a package refused by its structure; `label` names the kind
// ("Set Package", "Bank Package").
packageValidation::Report structuralFailureReport (const juce::File& packageFile, const juce::String& error,
                                                   const juce::String& label, const juce::String& packageType,
                                                   const juce::String& formatVersion);

// The report of a verified package, with its path, type and format version.
packageValidation::Report integrityReport (const packageIntegrity::VerifyResult& verified,
                                           const juce::File& packageFile, const juce::String& packageType,
                                           const juce::String& formatVersion);

// The plan's integrity state (0 verified, 1 legacy, 2 failed) and the notice
// the preview shows for it (empty when verified).
int integrityStateOf (const packageIntegrity::VerifyResult& verified, juce::String& notice);

// The plan's failure kind for a refusal's report category: 3 newer package
// format, 2 unsupported package type, 1 structural.
int failureKindOf (int reportCategory);

// The steps every import plan shares, over the plan types of the Set, Bank
// and Bank-collection packages.

// The media part: with media included the item counts and `missingNotice`
// when an item is missing, without media the carts' references from
// `collect`. False when the cancel token fires.
template <typename Plan, typename CollectReferences>
bool planPackageMedia (Plan& plan, const juce::File& packageFile, const juce::File& mediaRoot,
                       const std::function<bool (const juce::String& originalPath)>& inLibrary,
                       const CancelToken* cancel, const juce::String& missingNotice, CollectReferences&& collect)
{
    if (! plan.mediaIncluded)
    {
        plan.mediaReferences = collect (packageFile, &plan.mediaReferencesUnreadable);
        return true;
    }
    MediaPlanCounts counts;
    if (! countPackageMedia (packageFile, mediaRoot, inLibrary, counts, cancel))
        return false;
    plan.mediaItemCount = counts.items;
    plan.mediaReusableCount = counts.reusable;
    plan.mediaToCopyCount = counts.toCopy;
    plan.mediaMissingCount = counts.missing;
    plan.mediaInvalidCount = counts.invalid;
    if (plan.mediaMissingCount > 0)
        plan.notices.add (missingNotice);
    return true;
}

// The integrity part: verifies the checksums (reporting progress). On cancel
// `error` and the report's message take the verifier's text (or
// "Package verification canceled") and false is returned; otherwise the
// checked count, the state with its notice and the report are set.
template <typename Plan>
bool planPackageIntegrity (Plan& plan, const juce::File& packageFile, double* progress, const CancelToken* cancel,
                           packageIntegrity::VerifyResult& verified, juce::String& error)
{
    verified = packageIntegrity::verifyPackageFile (
        packageFile, progress, [cancel] { return cancel != nullptr && cancel->isCanceled(); });
    if (verified.canceled)
    {
        error = verified.message.isNotEmpty() ? verified.message : juce::String ("Package verification canceled");
        plan.validationReport.userMessage = error;
        return false;
    }
    plan.integrityCheckedCount = verified.checkedCount;
    juce::String notice;
    plan.integrityState = integrityStateOf (verified, notice);
    if (notice.isNotEmpty())
        plan.notices.add (notice);
    plan.validationReport = integrityReport (verified, packageFile, plan.packageType, plan.packageFormatVersion);
    return true;
}

// The Bank and Bank-collection plans keep the verifier's details and, on a
// refusal, its message and kind.
template <typename Plan>
void keepIntegrityDetails (Plan& plan, const packageIntegrity::VerifyResult& verified)
{
    plan.integrityMismatchedCount = verified.mismatchedPaths.size();
    plan.integrityMissingCount = verified.missingPaths.size();
    plan.integrityInvalidCount = verified.invalidEntries.size();
    plan.integrityMessage = verified.message;
}

template <typename Plan>
void refusePlanStructurally (Plan& plan, const juce::File& packageFile, const juce::String& validationError,
                             const juce::String& label, const juce::String& packageType,
                             const juce::String& formatVersion)
{
    plan.errorMessage = validationError;
    plan.validationReport =
        structuralFailureReport (packageFile, validationError, label, packageType, formatVersion);
    plan.failureKind = failureKindOf (plan.validationReport.category);
}

// The local-media pass of the plan: items that the map resolves to an
// existing file move from "to copy" to "reusable". False when canceled.
template <typename Plan>
bool recountPlanWithLocalMedia (Plan& plan, const juce::File& packageFile, const PackageLocalMediaMap* localMedia,
                                const CancelToken* cancel)
{
    if (localMedia == nullptr || ! plan.mediaIncluded)
        return true;
    return recountWithLocalMedia (packageFile, *localMedia, plan.mediaToCopyCount, plan.mediaReusableCount, cancel);
}
} // namespace packageRead
} // namespace plinova

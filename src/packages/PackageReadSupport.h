#pragma once

#include "packages/PackageValidationReport.h"
#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace plinova
{
class PackageArchiveReader;

// What the package readers share: the refusal texts, reading JSON entries of
// an archive, the version rule and the media plan of a media manifest item.
namespace packageRead
{
inline constexpr const char* damagedText = "This package appears incomplete or damaged and cannot be imported safely.";
inline constexpr const char* newerFormatText =
    "This package was created by a newer Plinova package format and cannot be imported safely.";
inline constexpr const char* unsupportedTypeText = "This package type is not supported by this version of Plinova.";

// A JSON entry of an open archive as an object; a void var when the entry is
// absent, unreadable, empty or not an object.
juce::var readJsonObjectEntry (PackageArchiveReader& archive, const juce::String& name);

// A member as text (empty when absent) or as a boolean (false when absent).
juce::String textOf (const juce::var& object, const char* key);
bool boolOf (const juce::var& object, const char* key);

// The media manifest's "items", or null when it is absent, unreadable or has
// none. `holder` keeps the parsed manifest alive.
const juce::Array<juce::var>* mediaManifestItems (PackageArchiveReader& archive, juce::var& holder);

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
// otherwise the item is reusable when <mediaRoot>/<rest of its package path> exists.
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
// when the package or its manifest cannot be read). False when the cancel
// token fires before an item.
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
} // namespace packageRead
} // namespace plinova

/*
 * Reads the JSON descriptions inside a package and answers the questions that come before an
 * import: whether it is readable and supported, how it routes its carts, how much it unpacks to
 * and what would happen to its media. Most functions open an archive or take an open one, fetch an
 * entry through readJsonObjectEntry and pick values out with the small typed getters. Nothing here
 * unpacks media or writes to the media folder; the media counts are forecasts. Refusals are
 * returned as sentences for the user, where an empty text means there is no objection. The last
 * functions turn failures into reports and state numbers.
 */
#include "packages/PackageReadSupport.h"

#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackageJsonInteger.h"
#include "platform/ChildFileWithin.h"
#include "platform/DriveSpace.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace plinova::packageRead
{
// Returns a void var on failure. An absent entry gives an empty reason and an unusable one a
// filled reason, which lets mediaManifestItems tell a package without a manifest from one whose
// manifest is broken.
juce::var readJsonObjectEntry (PackageArchiveReader& archive, const juce::String& name, juce::String* reason)
{
    const auto refuse = [reason] (const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;
        return juce::var();
    };
    if (archive.indexOf (name) < 0)
        return refuse ({});

    juce::String text, why;
    if (! archive.readEntryAsText (name, PackageJson::maxJsonBytes, text, why))
        return refuse (why);
    if (text.isEmpty())
        return refuse ("it is empty");
    juce::var parsed;
    if (! PackageJson::parse (text, parsed, why))
        return refuse (why);
    // An array counts as an object to juce::var; only a JSON object will do.
    if (parsed.getDynamicObject() == nullptr)
        return refuse (notAJsonObjectReason);
    if (reason != nullptr)
        reason->clear();
    return parsed;
}

juce::String describeUnreadableEntry (const juce::String& name, const juce::String& reason)
{
    // Adds the full stop only where the reason lacks one: "it is empty" ends the sentence as
    // "cannot be read: it is empty."
    return "The package entry \"" + name + "\" cannot be read: " + reason + (reason.endsWithChar ('.') ? "" : ".");
}

// Does not check the type: an absent key gives empty text, and a number such as 12 comes back as
// "12".
juce::String textOf (const juce::var& object, const char* key)
{
    const auto& value = object.getProperty (key, {});
    return value.isVoid() ? juce::String() : value.toString();
}

bool boolOf (const juce::var& object, const char* key)
{
    return (bool) object.getProperty (key, false);
}

int intOf (const juce::var& object, const char* key, int fallback)
{
    const auto& value = object.getProperty (key, juce::var());
    // The fallback is for an absent value only. A text that is not a number, such as "abc",
    // converts to 0 and not to the fallback.
    return value.isVoid() ? fallback : (int) value;
}

// Stricter than intOf: a value that PackageJsonInteger refuses is reported as an error instead of
// being converted. On refusal `value` keeps what it held before. The upper bound passed to the
// read is what lets the result be narrowed to int.
bool countOf (const juce::var& object, const char* key, const juce::String& entryName, int& value,
              juce::String& error)
{
    juce::int64 read = 0;
    if (PackageJsonInteger::read (object, key, 0, PackageJsonInteger::int32Max, read)
        == PackageJsonInteger::Read::refused)
    {
        error = PackageJsonInteger::describeRefusal ("The package's " + entryName, key, object, 0,
                                                     PackageJsonInteger::int32Max);
        return false;
    }
    value = (int) read;
    return true;
}

// Opens the package, checks that the required entries are present and reads two JSON objects from
// it. Whatever step fails, the caller gets the same damaged text. `first` and `second` may have
// been assigned even when the result is false.
bool readPackageDescriptors (const juce::File& packageFile, const juce::StringArray& requiredEntries,
                             const juce::String& firstPath, juce::var& first, const juce::String& secondPath,
                             juce::var& second, juce::String& error)
{
    error.clear();
    PackageArchiveReader archive;
    juce::String reason;
    // A path that is not a file is treated like one that cannot be opened, without asking the
    // reader, and gets no log line.
    const auto opened = packageFile.existsAsFile() ? archive.open (packageFile, reason)
                                                   : PackageArchiveReader::OpenResult::cannotOpenFile;
    // The user is told the package is damaged; the log says where.
    if (opened == PackageArchiveReader::OpenResult::damaged)
        juce::Logger::writeToLog ("[package.read] " + escapedText (packageFile.getFileName()) + " is damaged: "
                                  + escapedText (reason));
    bool complete = opened == PackageArchiveReader::OpenResult::ok;
    // Stops at the first absent entry, because `complete` is part of the loop condition.
    for (int i = 0; complete && i < requiredEntries.size(); ++i)
        complete = archive.indexOf (requiredEntries[i]) >= 0;
    if (complete)
    {
        first = readJsonObjectEntry (archive, firstPath);
        second = readJsonObjectEntry (archive, secondPath);
        complete = first.isObject() && second.isObject();
    }
    if (! complete)
        error = damagedText;
    return complete;
}

// The order decides which message is given: the version is judged before the type. A package with
// version "2.0" and an unexpected type is therefore reported for its format, not its type.
bool checkFormatAndType (const juce::String& formatVersion, const juce::String& packageType,
                         const juce::String& expectedType, juce::String& error)
{
    if (formatVersion.isEmpty())
        error = damagedText;
    else if (! isSupportedMajorVersion (formatVersion))
        error = newerFormatText;
    else if (packageType != expectedType)
        error = unsupportedTypeText;
    else
        return true;
    return false;
}

// Adds to what `references` already holds, so several banks can be gathered in one list. False
// means there is no list of carts; an empty list is still true.
bool appendBankCartReferences (const juce::var& bankJson, std::vector<PackageCartReference>& references)
{
    const auto* carts = bankJson.isObject() ? bankJson.getProperty ("carts", {}).getArray() : nullptr;
    if (carts == nullptr)
        return false;
    for (const auto& cart : *carts)
    {
        PackageCartReference reference;
        reference.filePath = textOf (cart, "file_path");
        // A cart without a file path refers to no media and is left out, but does not make the
        // bank fail.
        if (reference.filePath.isEmpty())
            continue;
        reference.mediaAssetId = textOf (cart, "media_asset_id");
        references.push_back (std::move (reference));
    }
    return true;
}

void appendBankJsonRoutes (const juce::var& bankJson, ImportRoutingSummary& routing)
{
    ImportRoutingSummary::BankRoute bankRoute;
    bankRoute.name = textOf (bankJson, "name");
    // An absent mode reads as 1 and so counts as an override, whereas a cart's absent routing_mode
    // below reads as 0.
    bankRoute.routingOverride = intOf (bankJson, "default_routing_mode", 1) == 1;
    bankRoute.defaultOutputBus = intOf (bankJson, "default_output_bus", 0);
    bankRoute.cueToHeadphones = boolOf (bankJson, "default_cue_to_hp");
    // The bank is added before its carts are looked at, so a bank without carts still shows up.
    // The cues carry the bank's name.
    routing.banks.push_back (bankRoute);

    if (const auto* carts = bankJson.getProperty ("carts", {}).getArray())
        for (const auto& cart : *carts)
        {
            ImportRoutingSummary::CueRoute cue;
            cue.cartName = textOf (cart, "name");
            cue.bankName = bankRoute.name;
            cue.outputBus = intOf (cart, "output_bus", 0);
            cue.routingMode = intOf (cart, "routing_mode", 0);
            cue.cueToHeadphones = boolOf (cart, "cue_to_hp");
            routing.cues.push_back (std::move (cue));
        }
}

// The returned pointer points into `holder`, which the caller must keep alive and unchanged while
// using the items. Null with an empty reason means the package has no media manifest; null with a
// reason means it has one that cannot be used.
const juce::Array<juce::var>* mediaManifestItems (PackageArchiveReader& archive, juce::var& holder,
                                                  juce::String* reason)
{
    juce::String why;
    holder = readJsonObjectEntry (archive, packageLayout::mediaManifestPath, &why);
    const auto* items = holder.isObject() ? holder.getProperty ("items", {}).getArray() : nullptr;
    // The JSON was read well but holds no list, a case for which readJsonObjectEntry gave no
    // reason.
    if (items == nullptr && holder.isObject())
        why = "it has no list of \"items\"";
    if (reason != nullptr)
        *reason = why.isEmpty() ? juce::String() : describeUnreadableEntry (packageLayout::mediaManifestPath, why);
    return items;
}

// Returns a sentence about the first repeated item, or empty text. Original paths are compared by
// their canonical key, package paths by their exact text. If a.wav and b.wav both name the same
// package path, the second is reported, as b.wav. Empty paths are not compared, so several items
// without a package path do not clash.
juce::String describeRepeatedMediaItem (const juce::Array<juce::var>& items)
{
    std::set<juce::String> originalKeys, packagePaths;
    for (const auto& item : items)
    {
        const auto originalPath = textOf (item, "original_path");
        const auto packagePath = textOf (item, "package_path");
        const bool repeated = (originalPath.isNotEmpty() && ! originalKeys.insert (canonicalisePathKey (originalPath)).second)
                              || (packagePath.isNotEmpty() && ! packagePaths.insert (packagePath).second);
        if (repeated)
            return "The package's media list names \"" + (originalPath.isNotEmpty() ? originalPath : packagePath)
                   + "\" more than once; the package cannot be imported safely.";
    }
    return {};
}

// Empty when the manifest is usable, but also when the package has none or does not open. An empty
// result therefore says nothing about whether the package itself can be read.
juce::String describeUnusableMediaManifest (const juce::File& packageFile)
{
    PackageArchiveReader archive;
    juce::String reason;
    juce::var holder;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return {};
    const auto* items = mediaManifestItems (archive, holder, &reason);
    return items != nullptr ? describeRepeatedMediaItem (*items) : reason;
}

namespace
{
// The free bytes, as `limits` has them measured, of the drive that `target`
// (a file or folder that may not exist yet) would be written to; negative
// when unknown.
juce::int64 freeBytesForTarget (const juce::File& target, const UnpackLimits& limits)
{
    auto folder = target;
    // Climbs to the nearest folder that exists, because a drive can only be asked through one. For
    // /d/new/sub with only /d present, /d is measured. A root is its own parent, and without that
    // last test the loop would not end there.
    while (folder != juce::File() && ! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    if (folder == juce::File() || ! folder.isDirectory())
        return -1;
    // 0 on a full drive: only a drive that cannot be asked is unknown.
    return limits.freeBytesOf ? limits.freeBytesOf (folder) : freeBytesOnDrive (folder);
}
} // namespace

// Tests the largest file, then the total, then the free space, then the reserve to be kept, and
// gives the first objection. With 6 GB to unpack, 7 GB free and 2 GB to be kept, the package fits
// but leaves 1 GB, so the last test refuses it.
juce::String describeUnpackRefusal (juce::int64 declaredBytes, juce::int64 largestEntryBytes, juce::int64 freeBytes,
                                    const UnpackLimits& limits)
{
    // Two sizes side by side: where the rounded figures would read the same
    // ("4.0 GB, more than the 4.0 GB"), each also gives its exact bytes.
    const auto sizes = [] (juce::int64 first, juce::int64 second)
    {
        auto a = juce::File::descriptionOfSizeInBytes (first);
        auto b = juce::File::descriptionOfSizeInBytes (second);
        if (a == b)
        {
            a << " (" << juce::String (first) << " bytes)";
            b << " (" << juce::String (second) << " bytes)";
        }
        return std::pair<juce::String, juce::String> { a, b };
    };
    if (largestEntryBytes > limits.maxEntryBytes)
    {
        const auto [file, limit] = sizes (largestEntryBytes, limits.maxEntryBytes);
        return "This package holds a file of " + file + ", more than the " + limit + " a packaged file may have.";
    }
    if (declaredBytes > limits.maxTotalBytes)
    {
        const auto [total, limit] = sizes (declaredBytes, limits.maxTotalBytes);
        return "This package would unpack to " + total + ", more than the " + limit + " a package may hold.";
    }
    // Unknown free space is no reason to refuse; the two size limits above have been applied by
    // then.
    if (freeBytes < 0)
        return {};
    if (declaredBytes > freeBytes)
    {
        const auto [total, available] = sizes (declaredBytes, freeBytes);
        return "This package would unpack to " + total + ", more than the " + available
               + " free on the drive it unpacks to.";
    }
    // The test above makes sure that declaredBytes is not larger than freeBytes here, so the
    // difference is not negative.
    if (freeBytes - declaredBytes < limits.keepFreeBytes)
    {
        const auto [total, available] = sizes (declaredBytes, freeBytes);
        return "This package would unpack to " + total + " and leave less than "
               + juce::File::descriptionOfSizeInBytes (limits.keepFreeBytes) + " free on the drive it unpacks to ("
               + available + " free now).";
    }
    return {};
}

// Takes the sizes from the archive's entries without unpacking anything. Folders and entries with
// a size of zero or less are passed over.
void measureDeclaredSizes (const PackageArchiveReader& archive, juce::int64& declaredBytes,
                           juce::int64& largestEntryBytes)
{
    declaredBytes = 0;
    largestEntryBytes = 0;
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto& entry = archive.getEntry (i);
        if (entry.isFolder || entry.size <= 0)
            continue;
        largestEntryBytes = std::max (largestEntryBytes, entry.size);
        // The sum stops at the largest value instead of overflowing, which is undefined for signed
        // numbers and could end in a negative total that passes every limit. With 10 left up to
        // the maximum, an entry of 50 sets the total to the maximum.
        declaredBytes = entry.size > std::numeric_limits<juce::int64>::max() - declaredBytes
                            ? std::numeric_limits<juce::int64>::max()
                            : declaredBytes + entry.size;
    }
}

juce::String describeUnpackRefusal (const PackageArchiveReader& archive, const juce::File& target,
                                    const UnpackLimits& limits)
{
    juce::int64 declared = 0, largest = 0;
    measureDeclaredSizes (archive, declared, largest);
    return describeUnpackRefusal (declared, largest, freeBytesForTarget (target, limits), limits);
}

juce::String describeUnpackRefusal (const juce::File& packageFile, const juce::File& target)
{
    PackageArchiveReader archive;
    juce::String reason;
    // A package that does not open gives empty text here, the same as one without objections, so
    // opening it has to be checked elsewhere.
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return {};
    return describeUnpackRefusal (archive, target);
}

bool isSupportedMajorVersion (const juce::String& version)
{
    // Compares the whole part before the first dot: "1", "1.0" and "1.7" pass, "10.2" and "2" do
    // not.
    return version.upToFirstOccurrenceOf (".", false, false) == "1";
}

// Sorts one manifest item without reading its data. The tests run in order: marked missing,
// unusable paths, known to the library, present in the media folder, and what is left must be
// copied. Because the paths are checked first, an item with an unusable package path is invalid
// even if the library knows its original path.
PlannedMedia planMediaItem (const juce::var& item, const juce::File& mediaRoot,
                            const std::function<bool (const juce::String&)>& inLibrary)
{
    const juce::String assetsPrefix (packageLayout::mediaAssetsFolder);
    const auto packagePath = textOf (item, "package_path");
    const auto originalPath = textOf (item, "original_path");
    if (boolOf (item, "missing"))
        return PlannedMedia::missing;
    // An original path longer than any path here names no file a cue could
    // be relinked to.
    if (packagePath.isEmpty() || originalPath.isEmpty() || ! fitsPathLength (originalPath)
        || ! packageIntegrity::isSafeRelativePath (packagePath)
        || ! packagePath.startsWith (assetsPrefix))
        return PlannedMedia::invalid;
    // The part after the prefix is checked on its own, because it is this part that is joined to
    // the media root below.
    const auto rest = packagePath.substring (assetsPrefix.length());
    if (! isPlainRelativePath (rest))
        return PlannedMedia::invalid;
    if (inLibrary && inLibrary (originalPath))
        return PlannedMedia::reusable;
    // Looks only for a file at that path and does not compare contents, so this is a forecast: the
    // import checks the hash and may still copy the item. A default mediaRoot turns the test off.
    if (mediaRoot != juce::File() && childFileWithin (mediaRoot, rest).existsAsFile())
        return PlannedMedia::reusable;
    return PlannedMedia::toCopy;
}

// False means cancelled and nothing else. A package that does not open or has no usable media list
// gives true and leaves `counts` as it was. The four kinds are added to the values passed in, so
// they sum up to `items` only if they start at zero; after a cancel they cover just part of the
// list.
bool countPackageMedia (const juce::File& packageFile, const juce::File& mediaRoot,
                        const std::function<bool (const juce::String&)>& inLibrary, MediaPlanCounts& counts,
                        const CancelToken* cancel)
{
    PackageArchiveReader archive;
    juce::String reason;
    juce::var holder;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return true;
    const auto* items = mediaManifestItems (archive, holder);
    if (items == nullptr)
        return true;
    counts.items = items->size();
    for (const auto& item : *items)
    {
        if (cancel != nullptr && cancel->isCanceled())
            return false;
        auto planned = planMediaItem (item, mediaRoot, inLibrary);
        // An item to copy whose file the package does not hold would be found
        // unusable by the import: the plan says so now.
        if (planned == PlannedMedia::toCopy && archive.indexOf (textOf (item, "package_path")) < 0)
            planned = PlannedMedia::invalid;
        switch (planned)
        {
            case PlannedMedia::missing: ++counts.missing; break;
            case PlannedMedia::invalid: ++counts.invalid; break;
            case PlannedMedia::reusable: ++counts.reusable; break;
            case PlannedMedia::toCopy: ++counts.toCopy; break;
        }
    }
    return true;
}

// Corrects an earlier count: each item whose original path leads to an existing local file moves
// from toCopy to reusable. From 5 to copy and 2 reusable, three such items make it 2 and 5, so the
// sum stays the same. False means cancelled, possibly with some items already moved.
bool recountWithLocalMedia (const juce::File& packageFile, const std::map<juce::String, juce::String>& localMedia,
                            int& toCopy, int& reusable, const CancelToken* cancel)
{
    PackageArchiveReader archive;
    juce::String reason;
    juce::var holder;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return true;
    const auto* items = mediaManifestItems (archive, holder);
    if (items == nullptr)
        return true;
    for (const auto& item : *items)
    {
        if (cancel != nullptr && cancel->isCanceled())
            return false;
        const auto originalPath = textOf (item, "original_path");
        if (boolOf (item, "missing") || originalPath.isEmpty())
            continue;
        // The keys of `localMedia` must have been made with canonicalisePathKey as well, or
        // nothing is found.
        const auto found = localMedia.find (canonicalisePathKey (originalPath));
        // The last test keeps toCopy from going below zero.
        if (found == localMedia.end() || found->second.isEmpty() || toCopy <= 0)
            continue;
        if (juce::File (found->second).existsAsFile())
        {
            --toCopy;
            ++reusable;
        }
    }
    return true;
}

packageValidation::Report structuralFailureReport (const juce::File& packageFile, const juce::String& error,
                                                   const juce::String& label, const juce::String& packageType,
                                                   const juce::String& formatVersion)
{
    packageValidation::Report report;
    // The category is worked out from the error's wording, in lower case so that capitals do not
    // matter. Rewording an error can thus change its category. The user message below keeps the
    // text unchanged.
    report.category = packageValidation::categoryForStructuralError (error.toLowerCase());
    report.severity = 2;
    report.userMessage = error;
    report.technicalMessage = label + " structural validation failed for " + packageFile.getFileName();
    report.packagePath = packageFile.getFullPathName();
    report.packageType = packageType;
    report.packageFormatVersion = formatVersion;
    return report;
}

packageValidation::Report integrityReport (const packageIntegrity::VerifyResult& verified,
                                           const juce::File& packageFile, const juce::String& packageType,
                                           const juce::String& formatVersion)
{
    auto report = packageValidation::reportFromIntegrity (verified);
    report.packagePath = packageFile.getFullPathName();
    report.packageType = packageType;
    report.packageFormatVersion = formatVersion;
    return report;
}

// Returns 0 for verified, 1 for a package without checksums and 2 for a failed check. The notice
// is empty only for 0.
int integrityStateOf (const packageIntegrity::VerifyResult& verified, juce::String& notice)
{
    notice.clear();
    switch (verified.status)
    {
        case packageIntegrity::VerifyStatus::verified:
            return 0;
        case packageIntegrity::VerifyStatus::noChecksums:
            notice = "This package was created before checksums were added. Plinova can validate the structure but "
                     "cannot verify file integrity.";
            return 1;
        case packageIntegrity::VerifyStatus::failed:
            // Leaves the switch for the shared ending, so a status not listed above would also be
            // treated as failed.
            break;
    }
    notice = "This package failed integrity validation and cannot be imported safely: " + verified.message;
    return 2;
}

int failureKindOf (int reportCategory)
{
    // Category 5 gives 3, category 4 gives 2 and every other category gives 1.
    return reportCategory == 5 ? 3 : reportCategory == 4 ? 2 : 1;
}
} // namespace plinova::packageRead

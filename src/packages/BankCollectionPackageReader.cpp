/*
 * Reads a Bank collection package in two ways: as a plan that describes an import without
 * performing it, and as an extraction that yields Banks, their carts and local media. Both run the
 * same check over the listed Banks, so a collection that the plan refuses for its Banks is refused
 * by the extraction as well. The extraction finishes that check before it imports media, and then
 * decodes the Banks again to point their carts at the local files. Each entry point opens the
 * archive for itself, so no state is kept between calls. Cancellation is polled between steps and
 * ends in false with a text of its own.
 */
#include "packages/BankCollectionPackage.h"

#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJsonInteger.h"
#include "packages/PackageLayout.h"
#include "packages/PackageMediaExtraction.h"
#include "packages/PackageReadSupport.h"
#include "platform/PathKey.h"

#include <functional>
#include <set>

namespace plinova
{
namespace
{
constexpr const char* collectionVerificationCanceledText = "Bank Collection verification canceled";
constexpr const char* collectionImportCanceledText = "Bank Collection import canceled";
constexpr const char* collectionDescriptorPath = "bank-collection/collection-export.json";
// Used when the archive is scanned for Bank files by name; planning checks and extraction follow
// the "file" member of the descriptor's entries instead.
constexpr const char* collectionBankPrefix = "bank-collection/banks/bank-";
constexpr const char* collectionHasNoBanksText = "Collection has no Banks";

// A null token means that the run cannot be canceled.
bool collectionReadCanceled (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}

// Drops the archive's own reason for failing, so callers supply their own text or go on without
// the package.
bool openCollection (const juce::File& packageFile, PackageArchiveReader& archive)
{
    juce::String reason;
    return packageFile.existsAsFile()
           && archive.open (packageFile, reason) == PackageArchiveReader::OpenResult::ok;
}

// Decodes the Bank file a descriptor element names; false when it is absent
// or unusable, with `refusal` (optional) saying why.
bool decodeCollectionBank (PackageArchiveReader& archive, const juce::var& element, Bank& bank,
                           std::vector<Cart>& carts, juce::String* refusal = nullptr)
{
    // Returns false in every case, so a failing step can store its reason and leave in one
    // statement, also when the caller passed no place for the reason.
    const auto refuse = [refusal] (const juce::String& why)
    {
        if (refusal != nullptr)
            *refusal = why;
        return false;
    };
    const auto file = packageRead::textOf (element, "file");
    if (element.getDynamicObject() == nullptr || file.isEmpty())
        return refuse ("The collection's list of Banks holds an entry that names no Bank file.");
    // Looked up before reading, so that a file the package lacks gets a message of its own and is
    // not reported as an unreadable entry.
    if (archive.indexOf (file) < 0)
        return refuse ("The collection lists the Bank file " + PackageJsonInteger::describeValue (file)
                       + ", which the package does not hold.");
    juce::String reason;
    const auto json = packageRead::readJsonObjectEntry (archive, file, &reason);
    if (! json.isObject())
        return refuse (packageRead::describeUnreadableEntry (file, reason));
    if (! decodeBankJson (json, bank, carts, &reason))
        return refuse (reason);
    return true;
}

// The integer members of a descriptor's Bank entry that the routing check
// reads, read strictly; empty when they are whole numbers in range.
juce::String describeUnusableBankEntry (const juce::var& element)
{
    // The values themselves are thrown away. Just the answer "refused" counts as a fault; any
    // other outcome of the strict read lets the entry pass. The check matters because
    // readCollectionRoutingSummary takes its routes from these descriptor entries, not from the
    // Bank files.
    for (const char* key : { "default_routing_mode", "default_output_bus" })
    {
        juce::int64 ignored = 0;
        if (PackageJsonInteger::read (element, key, PackageJsonInteger::int32Min, PackageJsonInteger::int32Max,
                                      ignored)
            == PackageJsonInteger::Read::refused)
        {
            const auto name = PackageJsonInteger::describeValue (packageRead::textOf (element, "name"));
            return PackageJsonInteger::describeRefusal ("The collection's entry for Bank " + name, key, element,
                                                        PackageJsonInteger::int32Min, PackageJsonInteger::int32Max);
        }
    }
    return {};
}

// Why the descriptor's Banks cannot go into a Set as they are: no Banks, a
// Bank file listed twice, absent or unreadable, a member the decoder refuses,
// or carts that do not each have a slot of their own in their Bank's grid.
// Every Bank the collection lists is imported, so every one must be usable.
// Empty when they can; `each` (optional) sees every Bank in turn.
juce::String describeUnusableBanks (PackageArchiveReader& archive, const juce::Array<juce::var>& elements,
                                    const std::function<void (const std::vector<Cart>&)>& each = {})
{
    if (elements.isEmpty())
        return collectionHasNoBanksText;
    std::set<juce::String> bankFiles;
    for (const auto& element : elements)
    {
        // Insertion into the set fails on the second entry with the same file text, which would
        // otherwise import one Bank twice. An empty name is let through here because
        // decodeCollectionBank refuses it with a more fitting message.
        if (const auto file = packageRead::textOf (element, "file");
            file.isNotEmpty() && ! bankFiles.insert (file).second)
            return "The collection lists the Bank file " + PackageJsonInteger::describeValue (file) + " more than once.";
        Bank bank;
        std::vector<Cart> carts;
        juce::String refusal;
        if (! decodeCollectionBank (archive, element, bank, carts, &refusal))
            return refusal;
        if (const auto misplaced = describeMisplacedCart (bank, carts); misplaced.isNotEmpty())
            return misplaced;
        if (const auto entry = describeUnusableBankEntry (element); entry.isNotEmpty())
            return entry;
        // Called once this Bank has passed all its checks, though a later Bank may still be
        // refused. Whatever the callback gathers is therefore complete only if the function
        // returns empty.
        if (each)
            each (carts);
    }
    return {};
}

// The same for a package file, read the way the extraction reads it.
juce::String describeUnusableBanks (const juce::File& packageFile)
{
    // A package that cannot be opened gives an empty answer, the same as a usable one. The caller
    // must have read the package before, as buildImportPlan does through validateManifest.
    PackageArchiveReader archive;
    if (! openCollection (packageFile, archive))
        return {};
    juce::String reason;
    const auto descriptor = packageRead::readJsonObjectEntry (archive, collectionDescriptorPath, &reason);
    if (! descriptor.isObject())
        return packageRead::describeUnreadableEntry (collectionDescriptorPath, reason);
    const auto* elements = descriptor.getProperty ("banks", {}).getArray();
    // A missing "banks" member, or one that is not an array, is reported just like an empty list.
    return elements != nullptr ? describeUnusableBanks (archive, *elements) : juce::String (collectionHasNoBanksText);
}
} // namespace

bool BankCollectionPackage::validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error)
{
    info = {};
    juce::var manifest, descriptor;
    if (! packageRead::readPackageDescriptors (packageFile, { packageLayout::manifestPath, collectionDescriptorPath },
                                               packageLayout::manifestPath, manifest, collectionDescriptorPath,
                                               descriptor, error))
        return false;

    // Filled before the format and type are checked, so that after a refusal buildImportPlan can
    // still pass on the type and version it found. The collection's name and the package id come
    // from the descriptor, the Set's name and id from the manifest.
    info.packageFormatVersion = packageRead::textOf (manifest, "package_format_version");
    info.packageType = packageRead::textOf (manifest, "package_type");
    info.exportedAt = packageRead::textOf (manifest, "exported_at");
    info.appVersion = packageRead::textOf (descriptor, "app_version");
    info.collectionName = packageRead::textOf (descriptor, "collection_name");
    info.sourceSetName = packageRead::textOf (manifest, "source_set_name");
    info.sourceSetStableId = packageRead::textOf (manifest, "source_set_stable_id");
    info.sourcePackageId = packageRead::textOf (descriptor, "source_package_id");
    info.exportMode = packageRead::textOf (manifest, "export_mode");
    info.mediaIncluded = packageRead::boolOf (manifest, "media_included");

    if (! packageRead::checkFormatAndType (info.packageFormatVersion, info.packageType,
                                           packageLayout::bankCollectionPackageType, error))
        return false;
    // The chain stops at the first count that is refused, with the reason in error; the counts
    // after it stay at 0.
    const juce::String manifestName (packageLayout::manifestPath);
    return packageRead::countOf (manifest, "media_count", manifestName, info.mediaCount, error)
           && packageRead::countOf (manifest, "missing_media_count", manifestName, info.missingMediaCount, error)
           && packageRead::countOf (manifest, "bank_count", manifestName, info.bankCount, error)
           && packageRead::countOf (manifest, "cue_pad_count", manifestName, info.cuePadCount, error);
}

bool BankCollectionPackage::buildImportPlan (const juce::File& packageFile, const juce::File& localMediaStore,
                                             ImportPlan& plan, juce::String& error, double* progress,
                                             const CancelToken* cancel)
{
    // The reset also clears the duplicate counters that the preview writes, so they must be
    // counted again after each new plan. The file is set before the first exit, so a canceled or
    // refused plan still names its package.
    error.clear();
    plan = {};
    plan.packageFile = packageFile;
    if (progress != nullptr)
        *progress = 0.0;
    if (collectionReadCanceled (cancel))
    {
        error = collectionVerificationCanceledText;
        return false;
    }

    ManifestInfo info;
    if (! validateManifest (packageFile, info, error))
    {
        packageRead::refusePlanStructurally (plan, packageFile, error, "Bank Collection Package", info.packageType,
                                             info.packageFormatVersion);
        return false;
    }

    // These checks run in order, each only while no earlier one has complained, so error holds the
    // first reason found. They precede the media and checksum steps, and a complaint from any of
    // them makes the plan a structural refusal.
    error = packageRead::describeUnpackRefusal (packageFile, localMediaStore);
    if (error.isEmpty())
        error = packageRead::describeUnusableMediaManifest (packageFile);
    if (error.isEmpty())
        error = describeUnusableBanks (packageFile);
    if (error.isNotEmpty())
    {
        packageRead::refusePlanStructurally (plan, packageFile, error, "Bank Collection Package", info.packageType,
                                             info.packageFormatVersion);
        return false;
    }

    plan.packageType = info.packageType;
    plan.packageFormatVersion = info.packageFormatVersion;
    plan.collectionName = info.collectionName;
    plan.sourceSetName = info.sourceSetName;
    plan.sourcePackageId = info.sourcePackageId;
    plan.bankCount = info.bankCount;
    plan.cuePadCount = info.cuePadCount;
    plan.mediaIncluded = info.mediaIncluded;

    // A false answer is taken as a cancellation, and its text is set here. collectMediaReferences
    // is handed over as a function so that the step can look up the carts' files itself.
    if (! packageRead::planPackageMedia (plan, packageFile, localMediaStore, {}, cancel,
                                         "This collection has missing media references. The Banks can still be "
                                         "imported, but some cue pads may need relinking.",
                                         collectMediaReferences))
    {
        error = collectionVerificationCanceledText;
        return false;
    }

    packageIntegrity::VerifyResult verified;
    // Unlike the media step, this one brings its own text in error, so the text is copied into the
    // plan instead of being replaced.
    if (! packageRead::planPackageIntegrity (plan, packageFile, progress, cancel, verified, error))
    {
        plan.errorMessage = error;
        return false;
    }
    packageRead::keepIntegrityDetails (plan, verified);

    // Comes last and cannot fail the plan: if the descriptor gives no list of Banks, the routing
    // summary simply gains nothing.
    readCollectionRoutingSummary (packageFile, plan.routing);
    return true;
}

bool BankCollectionPackage::buildImportPlanWithLocalMedia (const juce::File& packageFile,
                                                           const juce::File& localMediaStore,
                                                           const LocalMediaMap* localMedia, ImportPlan& plan,
                                                           juce::String& error, double* progress,
                                                           const CancelToken* cancel)
{
    if (! buildImportPlan (packageFile, localMediaStore, plan, error, progress, cancel))
        return false;
    // Works on the finished plan, so it must follow buildImportPlan. A false answer is reported as
    // a cancellation; the plan keeps what was filled in until then.
    if (packageRead::recountPlanWithLocalMedia (plan, packageFile, localMedia, cancel))
        return true;
    error = collectionVerificationCanceledText;
    return false;
}

std::vector<BankCollectionPackage::MediaReference>
    BankCollectionPackage::collectMediaReferences (const juce::File& packageFile, bool* unreadable)
{
    std::vector<MediaReference> references;
    bool anyUnreadable = false;
    int bankFiles = 0;

    PackageArchiveReader archive;
    if (openCollection (packageFile, archive))
        for (int i = 0; i < archive.getNumEntries(); ++i)
        {
            // Goes by entry names, not by the descriptor's list:
            // "bank-collection/banks/bank-001.json" is read,
            // "bank-collection/collection-export.json" is passed over. A Bank file the descriptor
            // does not list is therefore included.
            const auto name = archive.getEntry (i).name;
            if (! name.startsWith (collectionBankPrefix) || ! name.endsWith (".json"))
                continue;
            ++bankFiles;
            // One unreadable Bank file does not end the scan, so the references of the others are
            // still returned together with the flag.
            if (! packageRead::appendBankCartReferences (packageRead::readJsonObjectEntry (archive, name), references))
                anyUnreadable = true;
        }

    // Also set when the archive did not open, since no Bank file was counted then. Without this,
    // an empty list could pass for a collection that uses no media.
    if (unreadable != nullptr)
        *unreadable = bankFiles == 0 || anyUnreadable;
    return references;
}

bool BankCollectionPackage::extractPayload (const juce::File& packageFile, const juce::File& localMediaStore,
                                            std::vector<Bank>& banks, std::vector<std::vector<Cart>>& cartsPerBank,
                                            ImportResult& result, juce::String& error, double* progress,
                                            const CancelToken* cancel)
{
    // All outputs are cleared first, so nothing from an earlier call survives. After a failure or
    // cancellation in the final loop they can hold part of the collection, so the caller must not
    // use the Banks unless the result is true.
    error.clear();
    result = {};
    banks.clear();
    cartsPerBank.clear();
    if (progress != nullptr)
        *progress = 0.0;
    const auto failCanceled = [&error]
    {
        error = collectionImportCanceledText;
        return false;
    };
    if (collectionReadCanceled (cancel))
        return failCanceled();

    PackageArchiveReader archive;
    if (! openCollection (packageFile, archive) || archive.indexOf (collectionDescriptorPath) < 0)
    {
        error = "Package is missing bank-collection/collection-export.json";
        return false;
    }
    juce::String descriptorReason;
    const auto descriptor = packageRead::readJsonObjectEntry (archive, collectionDescriptorPath, &descriptorReason);
    if (! descriptor.isObject())
    {
        error = "Collection payload is not a JSON object";
        // The reason is appended only when it says more than the sentence already does.
        if (descriptorReason.isNotEmpty() && descriptorReason != packageRead::notAJsonObjectReason)
            error << ": " << descriptorReason;
        return false;
    }
    const auto* elements = descriptor.getProperty ("banks", {}).getArray();
    if (elements == nullptr || elements->isEmpty())
    {
        error = collectionHasNoBanksText;
        return false;
    }

    {
        // Validation serves here just to fetch the package id. If it refuses, the id stays empty
        // and the extraction goes on, which is why its error goes to a separate string.
        ManifestInfo info;
        juce::String ignored;
        if (validateManifest (packageFile, info, ignored))
            result.sourcePackageId = info.sourcePackageId;
    }

    // The first cart name per file path gives the imported asset its title.
    std::map<juce::String, juce::String> preferredTitles;
    // This pass decodes and checks all Banks before any media is imported, so an unusable
    // collection is refused before anything reaches the store. The titles are keyed by the paths
    // as packaged, before relinking, and emplace ignores later names: carts "Rain" and "Storm" on
    // one path give the title "Rain".
    error = describeUnusableBanks (archive, *elements, [&preferredTitles] (const std::vector<Cart>& carts) {
        for (const auto& cart : carts)
            if (cart.filePath.isNotEmpty() && cart.name.isNotEmpty())
                preferredTitles.emplace (cart.filePath, cart.name);
    });
    if (error.isNotEmpty())
        return false;

    PackageMediaImport media;
    const bool mediaDone = importPackageMediaItems (archive, localMediaStore, preferredTitles, media, error, progress,
                                                    cancel, collectionImportCanceledText);
    // Handed over before success is tested, so the result also receives what the media import
    // gathered when it stopped early.
    takePackageMediaImport (result, std::move (media));
    if (! mediaDone)
        return false;
    if (collectionReadCanceled (cancel))
        return failCanceled();

    // The writer packs one file for every cart whose path has the same key
    // (slashes of either direction), so every such cart gets the local file.
    std::map<juce::String, juce::String> relink;
    // The two maps run in opposite directions: relink leads from the key of the packaged path to
    // the local file, relinkedPaths from the local file back to the original path. The second is
    // what extractPayloadWithLocalMedia later passes on when it swaps store copies for library
    // files.
    for (const auto& registration : result.pendingRegistrations)
    {
        const auto localPath = registration.localFile.getFullPathName();
        relink[canonicalisePathKey (registration.originalPath)] = localPath;
        result.relinkedPaths[localPath] = registration.originalPath;
    }

    for (const auto& element : *elements)
    {
        if (collectionReadCanceled (cancel))
            return failCanceled();
        Bank bank;
        std::vector<Cart> carts;
        // Every listed Bank passed describeUnusableBanks above; one that no
        // longer decodes fails the import rather than leaving it out.
        if (! decodeCollectionBank (archive, element, bank, carts, &error))
            return false;
        // The cart's path must go through the same key function as the registrations, or a path
        // written with other slashes would miss its file. A cart with no registration keeps its
        // packaged path.
        for (auto& cart : carts)
            if (const auto found = relink.find (canonicalisePathKey (cart.filePath)); found != relink.end())
                cart.filePath = found->second;
        bank.sourcePackageId = result.sourcePackageId;
        ++result.bankCount;
        // Counted before the carts are moved away, as a moved-from vector has no dependable size.
        // The totals come from the decoded Banks, not from the counts the manifest states.
        result.cuePadCount += (int) carts.size();
        // Banks and carts are appended together, so that index i in one vector belongs to index i
        // in the other.
        banks.push_back (std::move (bank));
        cartsPerBank.push_back (std::move (carts));
    }
    return true;
}

bool BankCollectionPackage::extractPayloadWithLocalMedia (const juce::File& packageFile,
                                                          const juce::File& localMediaStore,
                                                          const LocalMediaMap* localMedia, std::vector<Bank>& banks,
                                                          std::vector<std::vector<Cart>>& cartsPerBank,
                                                          ImportResult& result, juce::String& error,
                                                          double* progress, const CancelToken* cancel)
{
    if (! extractPayload (packageFile, localMediaStore, banks, cartsPerBank, result, error, progress, cancel))
        return false;
    // Without a library map, or when no media manifest was read, there is nothing to swap, and the
    // plain extraction stands as a success.
    if (localMedia == nullptr || ! result.mediaManifestRead)
        return true;

    relinkRegistrationsToLocalMedia (
        *localMedia, result.pendingRegistrations, result.relinkedPaths, result.reusedCount, result.copiedCount,
        [&cartsPerBank] (const juce::String& storePath, const juce::String& libraryPath)
        {
            // Several carts in different Banks can share one store file, so the search does not
            // stop at the first hit. Exact text comparison is enough, because extractPayload wrote
            // the local file's full path into those carts unchanged.
            for (auto& carts : cartsPerBank)
                for (auto& cart : carts)
                    if (cart.filePath == storePath)
                        cart.filePath = libraryPath;
        });
    return true;
}

void readCollectionRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& routing)
{
    PackageArchiveReader archive;
    if (! openCollection (packageFile, archive))
        return;
    const auto descriptor = packageRead::readJsonObjectEntry (archive, collectionDescriptorPath);
    const auto* elements = descriptor.isObject() ? descriptor.getProperty ("banks", {}).getArray() : nullptr;
    if (elements == nullptr)
        return;

    // Reads the routes from the descriptor's own entries without decoding the Bank files. Entries
    // that are not objects are skipped without a message, since refusing them is the task of
    // describeUnusableBanks.
    for (const auto& element : *elements)
        if (element.isObject())
            packageRead::appendBankJsonRoutes (element, routing);
}
} // namespace plinova

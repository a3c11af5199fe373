#include "packages/BankPackage.h"

#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageLayout.h"
#include "packages/PackageReadSupport.h"

namespace plinova
{
namespace
{
constexpr const char* bankVerificationCanceledText = "Bank package verification canceled";
constexpr const char* bankDescriptorPath = "plinova-bank.json";
constexpr const char* bankDataPath = "bank-data/bank.json";

bool bankReadCanceled (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}

int intOfOr (const juce::var& object, const char* key, int fallback)
{
    const auto& value = object.getProperty (key, juce::var());
    return value.isVoid() ? fallback : (int) value;
}

// The Bank JSON of an open package as an object; void when absent or not an object.
juce::var readBankPayload (const juce::File& packageFile, PackageArchiveReader& archive)
{
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
        return {};
    return packageRead::readJsonObjectEntry (archive, bankDataPath);
}
} // namespace

bool BankPackage::validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error)
{
    error.clear();
    info = {};
    if (! packageFile.existsAsFile())
    {
        error = packageRead::damagedText;
        return false;
    }

    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok
        || archive.indexOf (bankDescriptorPath) < 0 || archive.indexOf (packageLayout::manifestPath) < 0
        || archive.indexOf (bankDataPath) < 0)
    {
        error = packageRead::damagedText;
        return false;
    }

    const auto descriptor = packageRead::readJsonObjectEntry (archive, bankDescriptorPath);
    const auto manifest = packageRead::readJsonObjectEntry (archive, packageLayout::manifestPath);
    if (! descriptor.isObject() || ! manifest.isObject())
    {
        error = packageRead::damagedText;
        return false;
    }

    info.packageFormatVersion = packageRead::textOf (descriptor, "package_format_version");
    info.packageType = packageRead::textOf (manifest, "package_type");
    if (info.packageType.isEmpty())
        info.packageType = packageRead::textOf (descriptor, "package_type");
    info.exportedAt = packageRead::textOf (descriptor, "exported_at");
    info.appVersion = packageRead::textOf (descriptor, "app_version");
    info.displayName = packageRead::textOf (descriptor, "display_name");
    info.bankFingerprint = packageRead::textOf (descriptor, "bank_fingerprint");
    info.sourceStableBankId = packageRead::textOf (descriptor, "source_stable_bank_id");
    info.sourcePackageId = packageRead::textOf (descriptor, "source_package_id");
    info.exportMode = packageRead::textOf (descriptor, "export_mode");
    info.notes = packageRead::textOf (descriptor, "notes");
    info.mediaIncluded = packageRead::boolOf (manifest, "media_included");
    info.mediaCount = intOfOr (manifest, "media_count", 0);
    info.missingMediaCount = intOfOr (manifest, "missing_media_count", 0);

    if (info.packageFormatVersion.isEmpty())
    {
        error = packageRead::damagedText;
        return false;
    }
    if (! packageRead::isSupportedMajorVersion (info.packageFormatVersion))
    {
        error = packageRead::newerFormatText;
        return false;
    }
    if (info.packageType != packageLayout::bankPackageType)
    {
        error = packageRead::unsupportedTypeText;
        return false;
    }
    return true;
}

bool BankPackage::buildImportPlan (const juce::File& packageFile, const juce::File& localMediaStore, ImportPlan& plan,
                                   juce::String& error, double* progress, const CancelToken* cancel)
{
    error.clear();
    plan = {};
    plan.packageFile = packageFile;
    plan.packageExtension = packageFile.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    if (progress != nullptr)
        *progress = 0.0;
    if (bankReadCanceled (cancel))
    {
        error = bankVerificationCanceledText;
        return false;
    }

    ManifestInfo info;
    juce::String validationError;
    if (! validateManifest (packageFile, info, validationError))
    {
        plan.errorMessage = validationError;
        plan.validationReport = packageRead::structuralFailureReport (packageFile, validationError, "Bank Package",
                                                                      info.packageType, info.packageFormatVersion);
        const auto category = plan.validationReport.category;
        plan.failureKind = category == 5 ? 3 : category == 4 ? 2 : 1;
        error = validationError;
        return false;
    }

    plan.packageType = info.packageType;
    plan.packageFormatVersion = info.packageFormatVersion;
    plan.displayName = info.displayName;
    plan.bankFingerprint = info.bankFingerprint;
    plan.sourceStableBankId = info.sourceStableBankId;
    plan.sourcePackageId = info.sourcePackageId;
    plan.mediaIncluded = info.mediaIncluded;

    if (info.mediaIncluded)
    {
        packageRead::MediaPlanCounts counts;
        if (! packageRead::countPackageMedia (packageFile, localMediaStore, {}, counts, cancel))
        {
            error = bankVerificationCanceledText;
            return false;
        }
        plan.mediaItemCount = counts.items;
        plan.mediaReusableCount = counts.reusable;
        plan.mediaToCopyCount = counts.toCopy;
        plan.mediaMissingCount = counts.missing;
        plan.mediaInvalidCount = counts.invalid;
        if (plan.mediaMissingCount > 0)
            plan.notices.add ("This package has missing media references. The Bank can still be imported, "
                              "but some cue pads may need relinking.");
    }
    else
    {
        plan.mediaReferences = collectMediaReferences (packageFile, &plan.mediaReferencesUnreadable);
    }

    const auto verified = packageIntegrity::verifyPackageFile (
        packageFile, progress, [cancel] { return bankReadCanceled (cancel); });
    if (verified.canceled)
    {
        error = verified.message.isNotEmpty() ? verified.message : juce::String ("Package verification canceled");
        plan.errorMessage = error;
        plan.validationReport.userMessage = error;
        return false;
    }

    plan.integrityCheckedCount = verified.checkedCount;
    plan.integrityMismatchedCount = verified.mismatchedPaths.size();
    plan.integrityMissingCount = verified.missingPaths.size();
    plan.integrityInvalidCount = verified.invalidEntries.size();
    plan.integrityMessage = verified.message;
    juce::String integrityNotice;
    plan.integrityState = packageRead::integrityStateOf (verified, integrityNotice);
    if (integrityNotice.isNotEmpty())
        plan.notices.add (integrityNotice);

    plan.validationReport = packageRead::integrityReport (verified, packageFile, plan.packageType,
                                                          plan.packageFormatVersion);

    readBankRoutingSummary (packageFile, plan.routing);
    return true;
}

bool BankPackage::buildImportPlanWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                                 const LocalMediaMap* localMedia, ImportPlan& plan,
                                                 juce::String& error, double* progress, const CancelToken* cancel)
{
    if (! buildImportPlan (packageFile, localMediaStore, plan, error, progress, cancel))
        return false;
    if (localMedia == nullptr || ! plan.mediaIncluded)
        return true;
    if (! packageRead::recountWithLocalMedia (packageFile, *localMedia, plan.mediaToCopyCount,
                                              plan.mediaReusableCount, cancel))
    {
        error = bankVerificationCanceledText;
        return false;
    }
    return true;
}

std::vector<BankPackage::MediaReference> BankPackage::collectMediaReferences (const juce::File& packageFile,
                                                                              bool* unreadable)
{
    std::vector<MediaReference> references;
    if (unreadable != nullptr)
        *unreadable = false;

    PackageArchiveReader archive;
    const auto payload = readBankPayload (packageFile, archive);
    const auto* carts = payload.isObject() ? payload.getProperty ("carts", {}).getArray() : nullptr;
    if (carts == nullptr)
    {
        if (unreadable != nullptr)
            *unreadable = true;
        return references;
    }

    for (const auto& cart : *carts)
    {
        MediaReference reference;
        reference.filePath = packageRead::textOf (cart, "file_path");
        if (reference.filePath.isEmpty())
            continue;
        reference.mediaAssetId = packageRead::textOf (cart, "media_asset_id");
        references.push_back (std::move (reference));
    }
    return references;
}

void readBankRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& routing)
{
    PackageArchiveReader archive;
    const auto payload = readBankPayload (packageFile, archive);
    if (! payload.isObject())
        return;

    ImportRoutingSummary::BankRoute bankRoute;
    bankRoute.name = packageRead::textOf (payload, "name");
    bankRoute.routingOverride = intOfOr (payload, "default_routing_mode", 1) == 1;
    bankRoute.defaultOutputBus = intOfOr (payload, "default_output_bus", 0);
    bankRoute.cueToHeadphones = packageRead::boolOf (payload, "default_cue_to_hp");
    routing.banks.push_back (bankRoute);

    if (const auto* carts = payload.getProperty ("carts", {}).getArray())
        for (const auto& cart : *carts)
        {
            ImportRoutingSummary::CueRoute cue;
            cue.cartName = packageRead::textOf (cart, "name");
            cue.bankName = bankRoute.name;
            cue.outputBus = intOfOr (cart, "output_bus", 0);
            cue.routingMode = intOfOr (cart, "routing_mode", 0);
            cue.cueToHeadphones = packageRead::boolOf (cart, "cue_to_hp");
            routing.cues.push_back (std::move (cue));
        }
}
} // namespace plinova

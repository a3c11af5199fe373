/*
 * Reads a Bank package without changing anything and builds the plan that the import preview
 * shows. The plan goes from cheap to costly: descriptors first, then whether the package can be
 * unpacked and its Bank JSON used, then the media, the checksums and last the routes. A structural
 * refusal ends the run early but still fills the plan, so that the preview has something to show.
 * The helpers take the package file and open an archive of their own, so they share no reader
 * state and can be called alone.
 */
#include "packages/BankPackage.h"

#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"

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

// The Bank JSON of an open package as an object; void when absent or not an
// object, with the reader's reason in `reason` (optional; empty when absent).
juce::var readBankPayload (const juce::File& packageFile, PackageArchiveReader& archive,
                           juce::String* reason = nullptr)
{
    // The reason for a failed open stays local; `reason` is then left as the caller passed it, and
    // only the entry reader writes to it.
    juce::String openReason;
    if (archive.open (packageFile, openReason) != PackageArchiveReader::OpenResult::ok)
        return {};
    return packageRead::readJsonObjectEntry (archive, bankDataPath, reason);
}

// Why the package's Bank cannot be imported as it is: its JSON cannot be
// read, holds a member the decoder refuses, or has carts that do not each
// have a slot of their own in the grid. Empty when it can be (the plan reads
// what the extraction will read, so a plan that passes is one it can keep).
juce::String describeUnusablePayload (const juce::File& packageFile)
{
    PackageArchiveReader archive;
    juce::String reason;
    const auto payload = readBankPayload (packageFile, archive, &reason);
    // No object and no reason means the package didn't open or the entry is absent, which isn't
    // reported here. buildImportPlan calls this only after validateManifest, which is given the
    // same path among the package's entries.
    if (! payload.isObject())
        return reason.isEmpty() ? juce::String() : packageRead::describeUnreadableEntry (bankDataPath, reason);
    // Decoded into locals that are thrown away, since only the verdict counts. extractPayload
    // makes the same two checks in the same order; a rule added to one has to be added to the
    // other, or a plan could pass that the extraction refuses.
    Bank bank;
    std::vector<Cart> carts;
    if (! decodeBankJson (payload, bank, carts, &reason))
        return reason;
    return describeMisplacedCart (bank, carts);
}
} // namespace

bool BankPackage::validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error)
{
    // The fields are filled before the format and type are checked, so after a refusal
    // buildImportPlan can still pass on the type and version that were read.
    info = {};
    juce::var descriptor, manifest;
    if (! packageRead::readPackageDescriptors (packageFile,
                                               { bankDescriptorPath, packageLayout::manifestPath, bankDataPath },
                                               bankDescriptorPath, descriptor, packageLayout::manifestPath, manifest,
                                               error))
        return false;

    info.packageFormatVersion = packageRead::textOf (descriptor, "package_format_version");
    // The manifest's type wins; the descriptor's is used only when the manifest gives none. If the
    // two differ, the descriptor's is ignored.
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

    // The checks stop at the first failure, whose message is the one in `error`. The counts are
    // read last, so a package of the wrong format or type leaves them at 0.
    return packageRead::checkFormatAndType (info.packageFormatVersion, info.packageType,
                                            packageLayout::bankPackageType, error)
           && packageRead::countOf (manifest, "media_count", packageLayout::manifestPath, info.mediaCount, error)
           && packageRead::countOf (manifest, "missing_media_count", packageLayout::manifestPath,
                                    info.missingMediaCount, error);
}

bool BankPackage::buildImportPlan (const juce::File& packageFile, const juce::File& localMediaStore, ImportPlan& plan,
                                   juce::String& error, double* progress, const CancelToken* cancel)
{
    error.clear();
    // Clears the whole plan, conflict fields included, so detectBankPackageConflict has to run
    // after this function.
    plan = {};
    plan.packageFile = packageFile;
    // "Show.PlinovaBankPkg" gives "plinovabankpkg".
    plan.packageExtension = packageFile.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    if (progress != nullptr)
        *progress = 0.0;
    if (bankReadCanceled (cancel))
    {
        error = bankVerificationCanceledText;
        return false;
    }

    ManifestInfo info;
    // The reason goes into the plan as well as into `error`, so a caller can show either.
    if (! validateManifest (packageFile, info, error))
    {
        packageRead::refusePlanStructurally (plan, packageFile, error, "Bank Package", info.packageType,
                                             info.packageFormatVersion);
        return false;
    }

    // The first reason found is kept and the later checks are skipped, so `error` names one
    // problem even if the package has several. The target store is part of the question: the same
    // package may be refused for one store and accepted for another.
    error = packageRead::describeUnpackRefusal (packageFile, localMediaStore);
    if (error.isEmpty())
        error = packageRead::describeUnusableMediaManifest (packageFile);
    if (error.isEmpty())
        error = describeUnusablePayload (packageFile);
    if (error.isNotEmpty())
    {
        packageRead::refusePlanStructurally (plan, packageFile, error, "Bank Package", info.packageType,
                                             info.packageFormatVersion);
        return false;
    }

    // Copied only once all the structural checks have passed. The source stable id, fingerprint
    // and display name are what detectBankPackageConflict compares with the open Banks.
    plan.packageType = info.packageType;
    plan.packageFormatVersion = info.packageFormatVersion;
    plan.displayName = info.displayName;
    plan.bankFingerprint = info.bankFingerprint;
    plan.sourceStableBankId = info.sourceStableBankId;
    plan.sourcePackageId = info.sourcePackageId;
    plan.mediaIncluded = info.mediaIncluded;

    // collectMediaReferences is handed over as a function, so the shared planner can ask for the
    // carts' file references in the form a Bank package keeps them. A false result is taken as a
    // cancel.
    if (! packageRead::planPackageMedia (plan, packageFile, localMediaStore, {}, cancel,
                                         "This package has missing media references. The Bank can still be "
                                         "imported, but some cue pads may need relinking.",
                                         collectMediaReferences))
    {
        error = bankVerificationCanceledText;
        return false;
    }

    packageIntegrity::VerifyResult verified;
    // False stops the plan, and the message is copied into it. Failed checksums alone don't count
    // as false: they are recorded in the plan and the function still returns true, so callers have
    // to look at the integrity state too.
    if (! packageRead::planPackageIntegrity (plan, packageFile, progress, cancel, verified, error))
    {
        plan.errorMessage = error;
        return false;
    }
    packageRead::keepIntegrityDetails (plan, verified);

    // Routes come last and can't fail the plan; if the Bank JSON gives none, the routing stays as
    // it is.
    readBankRoutingSummary (packageFile, plan.routing);
    return true;
}

bool BankPackage::buildImportPlanWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                                 const LocalMediaMap* localMedia, ImportPlan& plan,
                                                 juce::String& error, double* progress, const CancelToken* cancel)
{
    // The plain plan has to be complete first, as the recount moves items between the counts it
    // has made.
    if (! buildImportPlan (packageFile, localMediaStore, plan, error, progress, cancel))
        return false;
    if (packageRead::recountPlanWithLocalMedia (plan, packageFile, localMedia, cancel))
        return true;
    // The recount reports false for a cancel. The plan built so far stays filled, so the return
    // value decides whether it may be used.
    error = bankVerificationCanceledText;
    return false;
}

std::vector<BankPackage::MediaReference> BankPackage::collectMediaReferences (const juce::File& packageFile,
                                                                              bool* unreadable)
{
    std::vector<MediaReference> references;
    PackageArchiveReader archive;
    // Opens the package afresh, so this works without a plan. The references come back in either
    // case; an empty list can mean a Bank without files or one that couldn't be read, and only
    // `unreadable` tells them apart.
    const bool read = packageRead::appendBankCartReferences (readBankPayload (packageFile, archive), references);
    if (unreadable != nullptr)
        *unreadable = ! read;
    return references;
}

void readBankRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& routing)
{
    PackageArchiveReader archive;
    const auto payload = readBankPayload (packageFile, archive);
    // Adds to what `routing` already holds and never clears it, so calling this twice with the
    // same summary would list the routes twice.
    if (payload.isObject())
        packageRead::appendBankJsonRoutes (payload, routing);
}
} // namespace plinova

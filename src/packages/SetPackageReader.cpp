/*
 * Reads a Set package and works out what importing it would involve, without importing it. The
 * descriptors are checked first, then unpacking and the media manifest, then media references,
 * integrity and routing, each step filling more of one import plan. Media references and routing
 * live in the packaged Set database, which is unpacked to a temporary probe copy, queried there
 * and deleted again. Structural failures and cancellation stop the plan with an error text, while
 * routing that can't be read merely leaves its summary without entries.
 */
#include "packages/SetPackage.h"

#include "library/MediaLibrary.h"
#include "model/SQLiteDatabase.h"
#include "model/SetDisplayName.h"
#include "model/SetFileSchema.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackageReadSupport.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"

namespace plinova
{
namespace
{
using packageRead::boolOf;
using packageRead::textOf;
constexpr const char* verificationCanceledText = "Package verification canceled";
constexpr const char* descriptorPath = "plinova-set.json";
constexpr const char* setDataPath = "set-data/set.plinova";

bool isCanceledToken (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}

// Copies the packaged Set data into `target` through a 16 KiB output buffer.
bool copySetDataEntry (PackageArchiveReader& archive, const juce::File& target)
{
    // A negative index means the archive has no such entry. False from this function can also
    // follow a partly written target, so callers must not open the copy after a failure.
    const auto index = archive.indexOf (setDataPath);
    if (index < 0)
        return false;
    auto in = archive.createStreamForEntry (index);
    if (in == nullptr)
        return false;
    // A juce::FileOutputStream opens an existing file at its end, so leftover bytes would
    // otherwise stay in front of the database.
    target.deleteFile();
    juce::FileOutputStream out (target, 16384);
    if (! out.openedOk())
        return false;
    out.writeFromInputStream (*in, -1);
    out.flush();
    // Both ends are checked: the input for a failed read of the entry, the output for a failed
    // write, for example on a full disk. The flush comes first so that buffered bytes are counted
    // in the status.
    return ! in->hasFailed() && out.getStatus().wasOk();
}

// SQLite may create "-shm" and "-wal" files beside a database it opens. juce::TemporaryFile
// removes only its own file, so these two have to be deleted by name.
void deleteProbeCompanions (const juce::File& copy)
{
    siblingFileWithin (copy, copy.getFileName() + "-shm").deleteFile();
    siblingFileWithin (copy, copy.getFileName() + "-wal").deleteFile();
}

// Whether the media library already plays the original path.
std::function<bool (const juce::String&)> libraryPlays (const MediaLibrary* library)
{
    // An empty function stands for "no library to ask". Otherwise the returned function keeps the
    // raw pointer, so the library must outlive every call of it.
    if (library == nullptr || ! library->isOpen())
        return {};
    return [library] (const juce::String& originalPath)
    {
        const auto* asset = library->findAssetBySourcePathKey (canonicalisePathKey (originalPath));
        if (asset == nullptr)
            return false;
        const auto playable = library->getPlayableFilePath (asset->id);
        // A library entry alone is not enough: the playable file it names must exist on disk at
        // this moment.
        return playable.isNotEmpty() && juce::File (playable).existsAsFile();
    };
}
} // namespace

// Fills the info from both descriptors and then judges version and type. The fields stay filled
// when that last check fails, which lets buildImportPlan name the type and version in its failure
// report.
bool SetPackage::validateManifest (const juce::File& packageFile, ManifestInfo& info, juce::String& error)
{
    info = {};
    juce::var descriptor, manifest;
    if (! packageRead::readPackageDescriptors (packageFile,
                                               { descriptorPath, packageLayout::manifestPath, setDataPath },
                                               descriptorPath, descriptor, packageLayout::manifestPath, manifest,
                                               error))
        return false;

    // Packages of older writers may lack the format version and type.
    info.packageFormatVersion = textOf (descriptor, "package_format_version");
    if (info.packageFormatVersion.isEmpty())
    {
        info.packageFormatVersion = packageLayout::packageFormatVersion;
        info.legacyFormat = true;
    }
    // The manifest's type wins over the descriptor's. Only when both are empty is the Set type
    // assumed and the package marked as legacy; a missing version alone also marks it, but leaves
    // a given type as it is.
    info.packageType = textOf (manifest, "package_type");
    if (info.packageType.isEmpty())
        info.packageType = textOf (descriptor, "package_type");
    if (info.packageType.isEmpty())
    {
        info.packageType = packageLayout::setPackageType;
        info.legacyFormat = true;
    }
    info.displayName = cleanSetDisplayName (textOf (descriptor, "display_name"));
    info.stableSetId = textOf (descriptor, "stable_set_id");
    info.contentFingerprint = textOf (descriptor, "content_fingerprint");
    info.mediaIncluded = boolOf (manifest, "media_included");

    return packageRead::checkFormatAndType (info.packageFormatVersion, info.packageType, packageLayout::setPackageType,
                                            error);
}

// Returns true when the plan is complete. On failure the error holds the reason, and the plan may
// be partly filled: a structural failure leaves just the package file and a validation report, so
// callers must not import from it.
bool SetPackage::buildImportPlan (const juce::File& packageFile, const juce::File& mediaRoot,
                                  const MediaLibrary* library, ImportPlan& plan, juce::String& error,
                                  double* progress, const CancelToken* cancel)
{
    plan = {};
    plan.packageFile = packageFile;
    if (progress != nullptr)
        *progress = 0.0;
    if (isCanceledToken (cancel))
    {
        error = verificationCanceledText;
        return false;
    }

    ManifestInfo info;
    if (! validateManifest (packageFile, info, error))
    {
        plan.validationReport = packageRead::structuralFailureReport (packageFile, error, "Set Package",
                                                                      info.packageType, info.packageFormatVersion);
        return false;
    }

    // An empty text means no objection. The media manifest is examined only when unpacking was not
    // refused, so the first reason found is the one reported.
    error = packageRead::describeUnpackRefusal (packageFile, mediaRoot);
    if (error.isEmpty())
        error = packageRead::describeUnusableMediaManifest (packageFile);
    if (error.isNotEmpty())
    {
        plan.validationReport = packageRead::structuralFailureReport (packageFile, error, "Set Package",
                                                                      info.packageType, info.packageFormatVersion);
        return false;
    }

    plan.packageType = info.packageType;
    plan.packageFormatVersion = info.packageFormatVersion;
    plan.legacyFormat = info.legacyFormat;
    plan.displayName = info.displayName;
    plan.stableSetId = info.stableSetId;
    plan.contentFingerprint = info.contentFingerprint;
    plan.mediaIncluded = info.mediaIncluded;
    if (info.legacyFormat)
        plan.notices.add ("Legacy package format detected. This package will be imported as a Plinova Set Package.");

    // The Set's own reference reader is passed in as a callback, which keeps the media planning
    // independent of the database layout. False is taken to mean cancellation here; missing media
    // become part of the plan instead.
    if (! packageRead::planPackageMedia (plan, packageFile, mediaRoot, libraryPlays (library), cancel,
                                         "This package has missing media references. The Set can still be "
                                         "imported, but some cue pads may need relinking.",
                                         collectMediaReferences))
    {
        error = verificationCanceledText;
        return false;
    }

    packageIntegrity::VerifyResult verified;
    if (! packageRead::planPackageIntegrity (plan, packageFile, progress, cancel, verified, error))
        return false;

    // This comes last and has no result to test: a package whose routing can't be read still gets
    // a valid plan.
    readSetRoutingSummary (packageFile, plan.routing);
    return true;
}

// Plans without a library, since the null pointer makes libraryPlays return an empty function, and
// then recounts the media against the given local map. The recount needs the finished plan, and
// its false is reported as cancellation.
bool SetPackage::buildImportPlanWithLocalMedia (const juce::File& packageFile, const juce::File& mediaRoot,
                                                const LocalMediaMap* localMedia, ImportPlan& plan,
                                                juce::String& error, double* progress, const CancelToken* cancel)
{
    if (! buildImportPlan (packageFile, mediaRoot, nullptr, plan, error, progress, cancel))
        return false;
    if (packageRead::recountPlanWithLocalMedia (plan, packageFile, localMedia, cancel))
        return true;
    error = verificationCanceledText;
    return false;
}

// The optional flag separates "no references" from "could not be read", as both may return an
// empty list. If reading breaks off midway, the references found so far are returned with the flag
// set.
std::vector<SetPackage::MediaReference> SetPackage::collectMediaReferences (const juce::File& packageFile,
                                                                            bool* unreadable)
{
    std::vector<MediaReference> references;
    const auto markUnreadable = [unreadable] {
        if (unreadable != nullptr)
            *unreadable = true;
    };
    if (unreadable != nullptr)
        *unreadable = false;

    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok || archive.indexOf (setDataPath) < 0)
    {
        markUnreadable();
        return references;
    }

    juce::TemporaryFile probe (".plinova");
    const auto copy = probe.getFile();
    if (! copySetDataEntry (archive, copy))
    {
        markUnreadable();
        deleteProbeCompanions (copy);
        return references;
    }

    {
        // The database and its query live in an inner scope so that they are gone before the
        // companion files are deleted; Windows refuses to delete a file that is still open.
        SQLiteDatabase db;
        if (! db.openVerified (copy, true, SetFileSchema::own()))
        {
            markUnreadable();
        }
        else
        {
            // Preparing fails when the table has no media_asset_id column, and the second query
            // then asks for the path alone. The path moves from column 1 to column 0, and the
            // asset id is left empty.
            bool withAssetIds = true;
            auto query = db.prepare ("SELECT media_asset_id, file_path FROM carts WHERE file_path != '' ORDER BY bank_id, slot;");
            if (! query.isValid())
            {
                withAssetIds = false;
                query = db.prepare ("SELECT file_path FROM carts WHERE file_path != '' ORDER BY bank_id, slot;");
            }
            if (! query.isValid())
            {
                markUnreadable();
            }
            else
            {
                while (query.step())
                {
                    MediaReference reference;
                    reference.mediaAssetId = withAssetIds ? query.columnText (0) : juce::String();
                    reference.filePath = query.columnText (withAssetIds ? 1 : 0);
                    if (reference.filePath.isNotEmpty())
                        references.push_back (std::move (reference));
                }
                // A step that returns false may mean the last row or an error, so the difference
                // has to be asked for after the loop.
                if (query.failed())
                    markUnreadable();
            }
        }
    }
    deleteProbeCompanions (copy);
    return references;
}

// Uses the same probe copy pattern as collectMediaReferences, but reports nothing: if the archive,
// the copy or the database can't be opened, the summary stays as the caller passed it.
void readSetRoutingSummary (const juce::File& packageFile, ImportRoutingSummary& summary)
{
    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok || archive.indexOf (setDataPath) < 0)
        return;

    juce::TemporaryFile probe (packageFile.getSiblingFile ("preview-routing-probe.plinova"));
    const auto copy = probe.getFile();
    if (! copySetDataEntry (archive, copy))
    {
        deleteProbeCompanions (copy);
        return;
    }

    {
        SQLiteDatabase db;
        if (db.openVerified (copy, true, SetFileSchema::own()))
        {
            auto defaults = db.prepare ("SELECT key, value FROM set_settings_kv WHERE key IN "
                                        "('routing.default_output_bus', 'routing.default_cue_to_headphones');");
            while (defaults.step())
            {
                const auto key = defaults.columnText (0);
                const auto value = defaults.columnText (1).getIntValue();
                // Set by either of the two rows, so a Set that stores just one default still
                // counts as having defaults.
                summary.setDefaultsPresent = true;
                if (key == "routing.default_output_bus")
                    summary.setDefaultOutputBus = value;
                else
                    summary.setDefaultCueToHeadphones = value != 0;
            }

            bool withMode = true;
            auto banks = db.prepare ("SELECT name, default_routing_mode, default_output_bus, default_cue_to_headphones "
                                     "FROM banks ORDER BY id;");
            if (! banks.isValid())
            {
                withMode = false;
                banks = db.prepare ("SELECT name, default_output_bus, default_cue_to_headphones FROM banks ORDER BY id;");
            }
            while (banks.step())
            {
                ImportRoutingSummary::BankRoute route;
                route.name = banks.columnText (0);
                // With the mode column the bus is column 2 and the headphone flag column 3;
                // without it they are 1 and 2. A bank without a mode counts as overriding the
                // Set's routing, otherwise only mode 1 does.
                const int first = withMode ? 2 : 1;
                route.routingOverride = withMode ? banks.columnInt (1) == 1 : true;
                route.defaultOutputBus = banks.columnInt (first);
                route.cueToHeadphones = banks.columnInt (first + 1) != 0;
                summary.banks.push_back (std::move (route));
            }

            // The left join keeps cues whose bank row is missing; an inner join would drop them
            // from the summary.
            auto cues = db.prepare ("SELECT c.name, c.output_bus, c.routing_mode, c.cue_to_headphones, b.name "
                                    "FROM carts c LEFT JOIN banks b ON b.id = c.bank_id "
                                    "WHERE c.file_path != '' ORDER BY c.bank_id, c.slot;");
            while (cues.step())
            {
                ImportRoutingSummary::CueRoute route;
                route.cartName = cues.columnText (0);
                route.outputBus = cues.columnInt (1);
                route.routingMode = cues.columnInt (2);
                route.cueToHeadphones = cues.columnInt (3) != 0;
                route.bankName = cues.columnText (4);
                summary.cues.push_back (std::move (route));
            }
        }
    }
    deleteProbeCompanions (copy);
}
} // namespace plinova

/*
 * Carries a verified backup import over to the next start as a small JSON marker file. Both public
 * writers go through pendingmarker::write, which checks the plan, obtains the stage manifest and
 * swaps a finished temporary file in for the marker. Reading turns the marker back into a
 * PendingRestoreJob, and applying builds a fresh import plan from that job's staging folder or,
 * without one, from the bundle itself. Failures come back as false with a message in `error`, and
 * a marker that is refused while being read leaves the caller with an empty job.
 */
#include "backup/PendingRestoreJob.h"
#include "backup/RestoreApplyJournal.h"

#include "packages/PackageIntegrity.h"
#include "platform/BoundedJson.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"

namespace plinova
{
namespace pendingmarker
{
constexpr const char* kindText = "plinova.backup.pending_restore";

// The fallback stands in for an absent key, not for a false value: "restore_sets": false stays
// false, while a marker without that key gives true when the reader passes true.
bool flagOr (const juce::DynamicObject& object, const char* key, bool fallback)
{
    return object.hasProperty (key) ? (bool) object.getProperty (key) : fallback;
}

// Declared ahead of the two public writers that call it. A null `given` means that the manifest is
// built here from the plan and the options; otherwise the caller's entries are written as they
// are.
bool write (const juce::File& markerFile, const BackupBundlePackage::ImportPlan& plan,
            const std::vector<BackupBundlePackage::StageManifestEntry>* given, juce::String& error,
            BackupBundlePackage::PendingRestoreWriteOptions options);
} // namespace pendingmarker

bool BackupBundlePackage::writePendingRestoreJob (const juce::File& markerFile, const ImportPlan& plan,
                                                  juce::String& error, PendingRestoreWriteOptions options)
{
    return pendingmarker::write (markerFile, plan, nullptr, error, options);
}

bool BackupBundlePackage::writePendingRestoreJobWithManifest (const juce::File& markerFile, const ImportPlan& plan,
                                                              const std::vector<StageManifestEntry>& stageManifest,
                                                              juce::String& error, PendingRestoreWriteOptions options)
{
    return pendingmarker::write (markerFile, plan, &stageManifest, error, options);
}

bool pendingmarker::write (const juce::File& markerFile, const BackupBundlePackage::ImportPlan& plan,
                           const std::vector<BackupBundlePackage::StageManifestEntry>* given, juce::String& error,
                           BackupBundlePackage::PendingRestoreWriteOptions options)
{
    using StageManifestEntry = BackupBundlePackage::StageManifestEntry;
    error.clear();
    // The checks on the plan and the path come before the first write, so a refused call leaves an
    // earlier marker as it was.
    if (! plan.verified || plan.packageFile == juce::File())
    {
        error = "Backup import must be verified before scheduling restore.";
        return false;
    }
    if (! plan.packageFile.existsAsFile())
    {
        error = "Backup package file is missing: " + plan.packageFile.getFullPathName();
        return false;
    }
    if (! plan.stagingFolder.isDirectory())
    {
        error = "Backup import staging is missing before scheduling restore.";
        return false;
    }
    if (markerFile == juce::File())
    {
        error = "Pending backup restore job path is not configured.";
        return false;
    }
    const auto folder = markerFile.getParentDirectory();
    if (! folder.createDirectory())
    {
        error = "Could not create pending backup restore folder: " + folder.getFullPathName();
        return false;
    }

    // A failed manifest build has already put its reason in `error`, and it returns before the
    // marker is touched.
    std::vector<StageManifestEntry> entries;
    if (given != nullptr)
        entries = *given;
    else if (! plan.buildStageManifest (options, entries, error))
        return false;

    auto* object = new juce::DynamicObject();
    // The var shares ownership of the reference-counted object, so the raw pointer stays usable
    // for as long as `root` lives.
    juce::var root (object);
    object->setProperty ("kind", kindText);
    object->setProperty ("format_version", 1);
    object->setProperty ("package_path", plan.packageFile.getFullPathName());
    // The folder is asked for again because the manifest build may have taken a while. Without the
    // key, the reader gets an empty stagingFolder and the restore falls back to the bundle.
    if (plan.stagingFolder.isDirectory())
        object->setProperty ("staging_dir", plan.stagingFolder.getFullPathName());
    object->setProperty ("package_id", plan.summary.packageId);
    object->setProperty ("scheduled_at", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("restore_sets", options.restoreSets);
    object->setProperty ("restore_media_database", options.restoreMediaDatabase);
    object->setProperty ("restore_media_files", options.restoreMediaFiles);
    object->setProperty ("restore_optimisation_cache", options.restoreOptimisationCache);
    object->setProperty ("restore_app_settings", options.restoreAppSettings);
    juce::Array<juce::var> manifest;
    for (const auto& entry : entries)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("path", entry.path);
        item->setProperty ("size_bytes", entry.sizeBytes);
        item->setProperty ("sha256", entry.sha256);
        manifest.add (juce::var (item));
    }
    object->setProperty ("stage_manifest", manifest);
    object->setProperty ("media_files_prepared", options.mediaFilesPrepared);
    object->setProperty ("optimisation_cache_files_prepared", options.optimisationCacheFilesPrepared);

    // Folding CR LF to LF first keeps a break that is already CR LF from turning into CR CR LF.
    const auto text = juce::JSON::toString (root, true, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    // The text goes to a uniquely named file beside the marker, so a write that fails half way
    // never damages a marker already there.
    const auto temp = siblingFileWithin (markerFile, markerFile.getFileName() + ".tmp-" + juce::Uuid().toDashedString());
    // A FileOutputStream appends to a file that exists, so the name has to be free before it is
    // opened.
    temp.deleteFile();
    bool written = false;
    {
        // This inner scope closes the stream before the file is moved or deleted below; an open
        // file can block both on Windows.
        juce::FileOutputStream out (temp);
        written = out.openedOk() && out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (written)
        {
            // The stream buffers its output, so an error such as a full disk may show up only at
            // the flush. The status is therefore read after it.
            out.flush();
            written = out.getStatus().wasOk();
        }
    }
    if (! written)
    {
        temp.deleteFile();
        error = "Could not write pending backup restore job.";
        return false;
    }
    // An old marker that cannot be deleted stays in force, and the new text is dropped with its
    // temporary file.
    if (markerFile.existsAsFile() && ! markerFile.deleteFile())
    {
        temp.deleteFile();
        error = "Could not replace existing pending backup restore job.";
        return false;
    }
    if (! temp.moveFileTo (markerFile))
    {
        temp.deleteFile();
        error = "Could not finalize pending backup restore job.";
        return false;
    }
    return true;
}

bool BackupBundlePackage::readPendingRestoreJob (const juce::File& markerFile, PendingRestoreJob& job,
                                                 juce::String& error)
{
    // The caller's job is emptied at once and filled by the move at the very end, so no failure
    // leaves it half read.
    job = PendingRestoreJob();
    error.clear();
    if (! markerFile.existsAsFile())
    {
        error = "No pending backup restore job.";
        return false;
    }
    // Read with its size checked first and its bytes checked as UTF-8.
    juce::var parsed;
    juce::String unreadable;
    boundedJson::parseFile (markerFile, parsed, unreadable);
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr || parsed.isArray())
    {
        error = "Pending backup restore job is damaged.";
        return false;
    }
    // An absent key becomes an empty kind or version 0. Neither passes the test below, so a JSON
    // object of some other sort is reported as not supported rather than damaged.
    const auto kind = object->hasProperty ("kind") ? object->getProperty ("kind").toString() : juce::String();
    const auto version = object->hasProperty ("format_version") ? (int) object->getProperty ("format_version") : 0;
    if (kind != pendingmarker::kindText || version != 1)
    {
        error = "Pending backup restore job is not supported.";
        return false;
    }

    PendingRestoreJob read;
    // Empty and relative paths become juce::File(), the value tested for "not given" further down.
    // A relative one would otherwise be resolved against the current working directory.
    const auto fileOf = [object] (const char* key) {
        const auto text = object->getProperty (key).toString();
        return text.isEmpty() || ! juce::File::isAbsolutePath (text) ? juce::File() : juce::File (text);
    };
    read.packageFile = fileOf ("package_path");
    read.stagingFolder = fileOf ("staging_dir");
    read.packageId = object->getProperty ("package_id").toString();
    read.scheduledAt = object->getProperty ("scheduled_at").toString();
    read.restoreSets = pendingmarker::flagOr (*object, "restore_sets", true);
    read.restoreMediaDatabase = pendingmarker::flagOr (*object, "restore_media_database", true);
    read.restoreMediaFiles = pendingmarker::flagOr (*object, "restore_media_files", true);
    read.restoreOptimisationCache = pendingmarker::flagOr (*object, "restore_optimisation_cache", true);
    read.restoreAppSettings = pendingmarker::flagOr (*object, "restore_app_settings", true);
    // An absent count reads as 0 and a negative one is raised to 0, so -3 cannot lower the totals
    // that applyPendingRestoreJob hands on.
    read.mediaFilesPrepared = juce::jmax (0, (int) object->getProperty ("media_files_prepared"));
    read.optimisationCacheFilesPrepared = juce::jmax (0, (int) object->getProperty ("optimisation_cache_files_prepared"));

    if (const auto* manifest = object->getProperty ("stage_manifest").getArray())
    {
        // One bad element refuses the whole marker; entries gathered before it are lost with the
        // local `read`.
        for (const auto& element : *manifest)
        {
            const auto* item = element.getDynamicObject();
            const bool damaged = [&] {
                if (item == nullptr || element.isArray())
                    return true;
                const auto path = item->getProperty ("path").toString();
                // A missing size becomes -1 and fails the check below, while a stored 0 passes as
                // the size of an empty file. The 64 characters are the length of a SHA-256 in hex.
                const juce::int64 size = item->hasProperty ("size_bytes") ? (juce::int64) item->getProperty ("size_bytes") : -1;
                const auto sha = item->getProperty ("sha256").toString();
                if (! packageIntegrity::isSafeRelativePath (path) || size < 0 || sha.length() != 64)
                    return true;
                read.stageManifest.push_back ({ path, size, sha });
                return false;
            }();
            if (damaged)
            {
                error = "Pending backup restore staging manifest is damaged.";
                return false;
            }
        }
    }

    // One source is enough: a bundle that exists, or a named staging folder. With a staging folder
    // named, a bundle that has since been moved or deleted is no error here.
    if ((read.packageFile == juce::File() || ! read.packageFile.existsAsFile()) && read.stagingFolder == juce::File())
    {
        error = "Pending backup package file is missing: " + read.packageFile.getFullPathName();
        return false;
    }
    job = std::move (read);
    return true;
}

// Runs the restore that a job describes. The marker file is not touched here;
// RestoreApplyJournal::complete is what deletes it.
bool BackupBundlePackage::applyPendingRestoreJob (const PendingRestoreJob& job, const juce::File& stagingRoot,
                                                  const RestoreTargets& targets, ImportResult& result,
                                                  juce::String& error, const CancelToken& cancel, double* progress,
                                                  const std::function<void (const juce::String&)>& onStage)
{
    error.clear();
    result = ImportResult();
    // Asked again because the bundle may have gone since the marker was read, and a job need not
    // come from readPendingRestoreJob.
    if ((job.packageFile == juce::File() || ! job.packageFile.existsAsFile()) && job.stagingFolder == juce::File())
    {
        error = "Pending backup package file is missing: " + job.packageFile.getFullPathName();
        return false;
    }

    ImportPlan plan;
    // The staging folder wins when both sources are given. `progress` goes to the bundle path
    // alone, so a restore from staging leaves it unchanged; `cancel` still reaches applyImportPlan
    // either way.
    const bool built = job.stagingFolder != juce::File()
                           ? buildImportPlanFromPendingStaging (job, stagingRoot, plan, error)
                           : buildImportPlan (job.packageFile, stagingRoot, plan, error, progress, cancel, onStage);
    if (! built)
        return false; // the plan builders remove a staging folder they refused

    // A job without a package id skips this comparison. From here on the plan has been built, so
    // each way out has to discard its staging.
    if (job.packageId.isNotEmpty() && job.packageId != plan.summary.packageId)
    {
        plan.discardStaging();
        error = "Pending backup package changed before restore.";
        return false;
    }
    if (onStage)
        onStage ("Restoring backup contents...");

    // The result counts the whole restore, the files placed before the relaunch too.
    ApplyOptions options;
    options.mediaFilesPlacedEarlier = job.mediaFilesPrepared;
    options.optimisationCacheFilesPlacedEarlier = job.optimisationCacheFilesPrepared;
    // The outcome is held in a variable so that the staging is discarded after a failed apply as
    // well as a successful one.
    const bool applied = applyImportPlan (plan, targets, result, error, cancel, options);
    plan.discardStaging();
    restoreStepReached();
    return applied;
}
} // namespace plinova

// MainComponent: what the Backup settings page reaches — the backup folder,
// the summary with the newest bundles, reveal and delete — and creating a
// backup bundle of the whole profile on the package worker.

#include "app/MainComponent.h"
#include "backup/ByteSizeText.h"
#include "platform/AppDataPaths.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/RevealInFileManager.h"

#include <algorithm>
#include <set>

namespace plinova
{
namespace backupsettings
{
// Connects the Backup settings page to the backup folder on disk and creates backup bundles.
// buildBackupExportAccess gives the page its callbacks. A summary request reads the sets registry,
// media library, cache and folder. A create request checks that the worker is free, saves the open
// Set if needed, captures a snapshot and hands a job to packageWorker_. Job and completion
// callback exchange results through shared pointers, and the journal entry opened before the start
// is closed according to the outcome.
constexpr const char* folderKey = "backup.folder";
constexpr const char* exportBusyText = "Another package operation is already running.";
constexpr int listedBackups = 5;

// Adds up file sizes at every depth, following symbolic links, so linked media counts too. The
// walk runs inside the call, so a large folder delays the caller. A path that is not a directory
// gives 0.
juce::int64 folderBytes (const juce::File& folder)
{
    if (! folder.isDirectory())
        return 0;
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                              juce::File::FollowSymlinks::yes))
        total += entry.getFileSize();
    return total;
}
// The bundle's file name: the legal form of the name, "-", the stamp and the
// extension. The extension is appended, not swapped for what follows the
// name's last dot, and a long name is shortened before the stamp rather than
// losing it: either way two backups would share one file and the second
// would replace the first.
juce::String bundleFileName (const juce::String& name, const juce::String& stamp)
{
    const auto suffix = "-" + stamp;
    // createLegalFileName cuts long names to 128 characters, which can remove the stamp. In that
    // case the name alone is shortened: a 15-character stamp makes a 16-character suffix, leaving
    // at most 112 characters for the name.
    auto legal = juce::File::createLegalFileName (name + suffix);
    if (! legal.endsWith (suffix))
        legal = juce::File::createLegalFileName (name).substring (0, 128 - suffix.length()).trimEnd() + suffix;
    return legal + ".plinovapkg";
}
} // namespace backupsettings

BackupExportAccess MainComponent::buildBackupExportAccess()
{
    // The page lives inside the settings window, which this component
    // outlives; the callbacks hold a plain pointer.
    auto* self = this;
    BackupExportAccess access;
    access.loadSummary = [self] { return self->loadBackupSummary(); };
    access.createBackup = [self] (BackupBundlePackage::ExportOptions options, juce::String name, juce::File folder,
                                  std::function<void()> onStarted) {
        // The returned bool is dropped here. A start is signalled through onStarted, and a refusal
        // through the status message.
        self->createBackupBundleFromSettings (std::move (options), std::move (name), std::move (folder),
                                              std::move (onStarted));
    };
    access.setBackupFolder = [self] (juce::File folder) { return self->setBackupFolder (folder); };
    access.restoreBackup = [self] (juce::File file, std::function<void()> onStarted) {
        self->previewBackupBundlePackage (file, std::move (onStarted));
    };
    access.revealBackup = [self] (juce::File file) { self->revealBackupFile (file); };
    access.deleteBackup = [self] (juce::File file) { self->deleteBackupFile (file); };
    access.importBackup = [self] (std::function<void()> onStarted) {
        self->chooseBackupBundlePackageForPreview (std::move (onStarted));
    };
    access.showActionButtons = false;
    return access;
}

juce::File MainComponent::defaultBackupFolder() const
{
    return appDataFolder().getChildFile ("backups");
}

juce::File MainComponent::getBackupFolder() const
{
    // A setting that is empty or only whitespace means the default folder. The folder may not
    // exist yet, so callers check or create it themselves.
    const auto configured = settings_.getString (backupsettings::folderKey, {}).trim();
    return configured.isNotEmpty() ? juce::File (configured) : defaultBackupFolder();
}

// Returns true only when the setting was stored. Each outcome also shows its own status message.
bool MainComponent::setBackupFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    // The default location is stored as an empty value instead of its path, so getBackupFolder
    // keeps working it out from the app data folder.
    if (path.isEmpty() || path == defaultBackupFolder().getFullPathName())
    {
        const bool stored = settings_.setString (backupsettings::folderKey, {});
        showStatusMessage (stored ? "Backup location reset to default." : "Could not save backup location setting.");
        return stored;
    }
    // The folder is created before the setting is written, so a location that cannot be used
    // leaves the previous one in force.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        showStatusMessage ("Could not use backup location: " + path);
        return false;
    }
    const bool stored = settings_.setString (backupsettings::folderKey, path);
    showStatusMessage (stored ? "Backup location set: " + path : juce::String ("Could not save backup location setting."));
    return stored;
}

void MainComponent::revealBackupFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        showStatusMessage ("Backup file not found.");
        return;
    }
    // When the member callback is set, it takes the place of the platform's own reveal function.
    if (revealFileInFileManager)
        revealFileInFileManager (file);
    else
        revealInFileManager (file);
}

void MainComponent::deleteBackupFile (const juce::File& file)
{
    // deleteFile also reports success for a file that does not exist, so without this check a
    // missing backup would be announced as deleted.
    if (! file.existsAsFile())
    {
        showStatusMessage ("Backup file not found.");
        return;
    }
    showStatusMessage (file.deleteFile() ? "Deleted backup: " + file.getFileName()
                                         : "Could not delete backup: " + file.getFileName());
}

// Fills the counts and sizes first, then the rows. If the backup folder does not exist, the
// summary comes back with its totals but no rows.
BackupExportAccess::Summary MainComponent::loadBackupSummary()
{
    BackupExportAccess::Summary summary;
    summary.location = getBackupFolder();
    summary.defaultLocation = defaultBackupFolder();

    for (const auto& entry : setsRegistry_.listActive())
        if (entry.file.existsAsFile())
            ++summary.setCount;
    // Raises the count to at least 1 instead of adding 1, because the open Set may already be
    // counted from the registry: 0 becomes 1, and 3 stays 3.
    if (setStore_.isOpen() && setStore_.file().existsAsFile())
        summary.setCount = juce::jmax (1, summary.setCount);

    summary.assetCount = (int) mediaLibrary_.getAssets().size();
    summary.cacheBytes = (juce::int64) sampleCache_.diskCacheBytes();
    summary.sourceMediaBytes = backupsettings::folderBytes (mediaLibrary_.getMediaRoot());

    if (! summary.location.isDirectory())
        return summary;

    // Keeps the modification time read during the listing, so the sort compares fixed values
    // without asking the disk again.
    struct Candidate
    {
        juce::File file;
        juce::Time modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : juce::RangedDirectoryIterator (summary.location, false, "*.plinovapkg",
                                                              juce::File::findFiles))
    {
        BackupBundlePackage::ManifestSummary manifest;
        juce::String error;
        // Files whose manifest cannot be read are dropped before the limit is applied, so they do
        // not take up one of the listed places.
        if (BackupBundlePackage::readManifest (entry.getFile(), manifest, error))
            candidates.push_back ({ entry.getFile(), entry.getModificationTime() });
    }
    std::sort (candidates.begin(), candidates.end(),
               [] (const Candidate& a, const Candidate& b) { return a.modified > b.modified; });

    // With seven readable bundles the newest five are listed. The manifest is read again for its
    // name, and a file that has become unreadable since the first pass is skipped without a
    // replacement.
    for (size_t i = 0; i < candidates.size() && i < (size_t) backupsettings::listedBackups; ++i)
    {
        const auto& file = candidates[i].file;
        BackupBundlePackage::ManifestSummary manifest;
        juce::String error;
        if (! BackupBundlePackage::readManifest (file, manifest, error))
            continue;
        BackupExportAccess::BackupRow row;
        row.file = file;
        row.title = manifest.backupName.isNotEmpty() ? manifest.backupName : file.getFileNameWithoutExtension();
        row.modifiedText = file.getLastModificationTime().toString (true, true, true, true);
        row.sizeText = formatByteSize (file.getSize());
        row.automatic = false;
        summary.backups.push_back (std::move (row));
    }
    return summary;
}

// Returns true only when the worker has accepted the job. False does not always mean the end: if
// the Set has to be saved first, this call returns false and the save callback calls the method
// again, so callers should rely on onStarted.
bool MainComponent::createBackupBundleFromSettings (BackupBundlePackage::ExportOptions options, juce::String name,
                                                    juce::File folder, std::function<void()> onStarted)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage (backupsettings::exportBusyText);
        return false;
    }
    // Name and target folder are settled before any save and passed on to the second call, so the
    // backup keeps them even if the setting changes meanwhile.
    if (name.isEmpty())
        name = "Plinova Backup - " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    const auto target = folder.getFullPathName().isNotEmpty() ? folder : getBackupFolder();
    if (! target.createDirectory().wasOk() || ! target.isDirectory())
    {
        showStatusMessage ("Backup failed: could not use " + target.getFullPathName());
        return false;
    }

    // The open Set is saved first so the backup holds what the operator sees.
    // Right after a save only the modified flag is asked again: a recorded
    // fingerprint that a save cannot bring in line must not loop.
    const bool fingerprintDiffers = ! backupAfterSave_ && setStore_.isOpen()
                                    && setModel_.computeContentFingerprint() != setModel_.contentFingerprint;
    if (isSetModified() || fingerprintDiffers)
    {
        // The save may finish after this component is gone, so the callback holds a weak reference
        // and its own copies of the arguments.
        juce::WeakReference<MainComponent> safe (this);
        saveSetThen ([safe, options, name, target, onStarted] (bool saved) {
            if (safe == nullptr)
                return;
            if (! saved)
            {
                safe->showStatusMessage ("Backup canceled: current Set was not saved.");
                return;
            }
            // The flag is set only around this nested call, where it turns off the fingerprint
            // comparison. Clearing it straight afterwards makes the next request compare again.
            safe->backupAfterSave_ = true;
            safe->createBackupBundleFromSettings (options, name, target, onStarted);
            safe->backupAfterSave_ = false;
        });
        return false;
    }

    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto destination = childFileWithin (target, backupsettings::bundleFileName (name, stamp));

    // Captured before the job starts, so the job works from this copy and does not read setModel_
    // or settings_ while they may be changing.
    const auto snapshot = captureBackupSnapshot (name);
    // These values outlive this call: the job writes them and the completion callback reads them,
    // each holding its own shared pointer.
    auto ok = std::make_shared<bool> (false);
    auto error = std::make_shared<juce::String>();
    auto result = std::make_shared<BackupBundlePackage::ExportResult>();
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    // The member keeps the flag reachable after this method returns, while the job watches the
    // same flag through its CancelToken.
    packageCancelFlag_ = cancelFlag;

    // Opened before the worker starts, so a refused start is recorded as well. From here on, a new
    // early return must also close this entry and end the progress display.
    const auto id = packageOperationJournal_.begin (PackageOperationJournal::OperationType::backupExport,
                                                    destination.getFullPathName(), BackupBundlePackage::packageType);
    packageOperationJournal_.setDestinationPath (id, destination.getFullPathName());
    packageOperationJournal_.updateStage (id, "staging", "staging");

    beginPackageProgress ("Creating Backup Package", "Preparing backup inventory...", progress, 0.0,
                          "Canceling backup export...");
    showStatusMessage ("Creating backup package...");

    // The job captures the worker's address and not this component, so the worker has to live
    // until the job ends.
    auto* worker = &packageWorker_;
    auto job = [worker, destination, snapshot, options, ok, error, result, progress, cancelFlag] {
        const CancelToken cancel (cancelFlag);
        *ok = BackupBundlePackage::exportBundle (destination, snapshot, options, *result, *error, progress.get(), cancel,
                                                 [worker] (const juce::String& text) { worker->setStage (text); });
    };
    juce::WeakReference<MainComponent> safe (this);
    auto complete = [safe, id, destination, ok, error, result] {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        self.endPackageProgress();
        // Success is tested first, then cancellation, so a canceled export is journaled as
        // canceled and not reported as a failure with an error text.
        if (*ok)
        {
            self.packageOperationJournal_.complete (id);
            self.showStatusMessage ("Backup created: " + destination.getFileName());
            if (self.revealFileInFileManager)
                self.revealFileInFileManager (destination);
            else
                revealInFileManager (destination);
        }
        else if (result->canceled)
        {
            self.packageOperationJournal_.cancel (id);
            self.showStatusMessage ("Backup canceled");
        }
        else
        {
            self.packageOperationJournal_.fail (id, *error);
            self.showStatusMessage ("Backup failed: " + *error);
        }
    };

    const bool started = packageWorker_.start (
        "Preparing backup inventory...",
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), {}, {});
    // The worker can still refuse although it was free at the top, so the progress display and
    // journal entry set up above are closed here.
    if (! started)
    {
        endPackageProgress();
        packageOperationJournal_.fail (id, "worker busy");
        showStatusMessage (backupsettings::exportBusyText);
        return false;
    }
    // Called only once the job is accepted, so a busy worker, an unusable folder or a canceled
    // save never triggers it.
    if (onStarted)
        onStarted();
    return true;
}

// Collects the registered Sets whose files exist, then lets the open Set replace or extend them,
// and finally adds the media, cache and settings.
BackupBundlePackage::Snapshot MainComponent::captureBackupSnapshot (const juce::String& name)
{
    BackupBundlePackage::Snapshot snapshot;
    snapshot.backupName = name;

    // Paths compare by their path key with case kept: two files that differ
    // only in case are two Sets here.
    std::set<juce::String> seen;
    for (const auto& entry : setsRegistry_.listActive())
    {
        if (! entry.file.existsAsFile())
            continue;
        // insert reports false for a key already present, so the first registry entry for a file
        // is kept and later ones are skipped.
        if (! seen.insert (canonicalisePathKey (entry.file.getFullPathName())).second)
            continue;
        snapshot.sets.push_back ({ entry.file, entry.stableSetId, entry.displayName, entry.contentFingerprint });
    }

    if (setStore_.isOpen() && setStore_.file().existsAsFile())
    {
        const auto file = setStore_.file();
        BackupBundlePackage::Snapshot::SetFile open { file, setModel_.stableSetId, displayNameForSetFile (file),
                                                      setModel_.contentFingerprint };
        const auto key = canonicalisePathKey (file.getFullPathName());
        auto existing = std::find_if (snapshot.sets.begin(), snapshot.sets.end(), [&key] (const auto& set) {
            return canonicalisePathKey (set.file.getFullPathName()) == key;
        });
        // Replacing in place keeps one entry per file. With A and B registered and B open, the
        // result is still A and B, but B carries the id and fingerprint from setModel_.
        if (existing != snapshot.sets.end())
            *existing = open;
        else
            snapshot.sets.push_back (open);
    }

    snapshot.mediaDatabase = mediaLibrary_.getDatabaseFile();
    snapshot.mediaUploadsFolder = mediaLibrary_.getMediaRoot();
    snapshot.optimisationCacheFolder = sampleCache_.getDiskCacheFolder();
    // Without a settings file, appSettings is left as the snapshot initialised it.
    if (auto* properties = settings_.getSettingsFile())
        snapshot.appSettings = properties->getAllProperties();
    return snapshot;
}
} // namespace plinova

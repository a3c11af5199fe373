#include "backup/RestoreApplyJournal.h"

#include "backup/PendingRestoreJob.h"
#include "packages/PackageJson.h"
#include "platform/OpenedRegularFile.h"
#include "platform/ProcessLiveness.h"
#include "platform/RealFolderHandle.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace plinova
{
namespace applyjournal
{
constexpr const char* kindText = "plinova.backup.restore_apply";
constexpr int formatVersion = 1;

std::function<void()>& stepHook()
{
    static std::function<void()> hook;
    return hook;
}

bool renameFile (const juce::File& from, const juce::File& to)
{
    std::error_code ec;
    std::filesystem::rename (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(), ec);
    return ! ec;
}

// A copy of a moved-aside file still being written (settings are copied
// aside, not moved: the settings store keeps its file).
juce::File partialCopyOf (const juce::File& rollbackFile)
{
    return rollbackFile == juce::File() ? juce::File() : juce::File (rollbackFile.getFullPathName() + ".part");
}

juce::var resultToVar (const BackupBundlePackage::ImportResult& result)
{
    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("committed", true);
    object->setProperty ("sets_restored", result.setsRestored);
    object->setProperty ("media_files_restored", result.mediaFilesRestored);
    object->setProperty ("optimisation_cache_files_restored", result.optimisationCacheFilesRestored);
    object->setProperty ("settings_keys_restored", (juce::int64) result.settingsKeysRestored);
    object->setProperty ("media_database_restored", result.mediaDatabaseRestored);
    object->setProperty ("paths_rewritten", result.pathsRewritten);
    juce::Array<juce::var> sets;
    for (const auto& set : result.restoredSets)
    {
        auto* row = new juce::DynamicObject();
        row->setProperty ("file", set.file.getFullPathName());
        row->setProperty ("stable_set_id", set.stableSetId);
        row->setProperty ("display_name", set.displayName);
        row->setProperty ("content_fingerprint", set.contentFingerprint);
        row->setProperty ("source_path", set.sourcePath);
        sets.add (juce::var (row));
    }
    object->setProperty ("restored_sets", sets);
    // Only the count: a Set may name many thousands of missing files, and the
    // line must stay one a later start can read back (the restore's log
    // names them).
    object->setProperty ("missing_media_count", result.missingMediaPaths.size());
    return root;
}

juce::File absoluteFileOf (const juce::var& value)
{
    const auto text = value.toString();
    return text.isNotEmpty() && juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

BackupBundlePackage::ImportResult resultFromVar (const juce::var& line)
{
    BackupBundlePackage::ImportResult result;
    result.setsRestored = (int) line["sets_restored"];
    result.mediaFilesRestored = (int) line["media_files_restored"];
    result.optimisationCacheFilesRestored = (int) line["optimisation_cache_files_restored"];
    result.settingsKeysRestored = (juce::uint32) (juce::int64) line["settings_keys_restored"];
    result.mediaDatabaseRestored = (bool) line["media_database_restored"];
    result.pathsRewritten = (int) line["paths_rewritten"];
    if (const auto* sets = line["restored_sets"].getArray())
        for (const auto& row : *sets)
            if (row.isObject())
                result.restoredSets.push_back ({ absoluteFileOf (row["file"]), row["stable_set_id"].toString(),
                                                 row["display_name"].toString(),
                                                 row["content_fingerprint"].toString(), row["source_path"].toString() });
    return result;
}

// A journal as read back. Only whole lines count: a line cut short by a
// crash was never followed by the change it announced.
struct ReadJournal
{
    bool valid = false;
    RestoreApplyJournal::Header header;
    int pid = 0;
    juce::int64 processStart = 0;
    std::vector<RestoreRollbackEntry> entries;
    bool committed = false;
    BackupBundlePackage::ImportResult result;
    // The name holds something that is not a journal the program can read
    // (a FIFO, a device, bytes that are not text): it is left as it is.
    bool unreadable = false;
};

// A journal holds a line per file the restore replaced, a few hundred bytes
// each: a restore of millions of files stays well below this.
constexpr juce::int64 journalMaxBytes = 1024LL * 1024 * 1024;

ReadJournal readJournal (const juce::File& file)
{
    ReadJournal read;
    juce::String text, why;
    bool missing = false;
    if (! readWholeTextFile (file, journalMaxBytes, text, why, &missing))
    {
        read.unreadable = ! missing;
        if (read.unreadable)
            juce::Logger::writeToLog ("[backup-restore] restore journal not read, left as it is: " + why);
        return read;
    }
    auto lines = juce::StringArray::fromTokens (text, "\n", {});
    if (! lines.isEmpty())
        lines.remove (lines.size() - 1); // empty after the last line feed, or a cut line
    for (int i = 0; i < lines.size(); ++i)
    {
        juce::var line;
        juce::String ignored;
        if (! PackageJson::parse (lines[i], line, ignored) || ! line.isObject())
            break;
        if (i == 0)
        {
            if (line["kind"].toString() != kindText || (int) line["format_version"] != formatVersion)
                return read;
            read.valid = true;
            read.header.step = line["step"].toString() == "prepare" ? RestoreApplyJournal::Step::prepare
                                                                      : RestoreApplyJournal::Step::apply;
            read.header.stagingFolder = absoluteFileOf (line["staging_dir"]);
            read.header.packageId = line["package_id"].toString();
            read.header.packageFile = absoluteFileOf (line["package_path"]);
            read.pid = (int) line["pid"];
            read.processStart = (juce::int64) line["process_start"];
            continue;
        }
        if ((bool) line["committed"])
        {
            read.committed = true;
            read.result = resultFromVar (line);
            continue;
        }
        const auto target = absoluteFileOf (line["target"]);
        if (target != juce::File())
            read.entries.push_back ({ target, absoluteFileOf (line["rollback"]), (bool) line["had_original"] });
    }
    return read;
}

// The pending-restore marker of the same restore: it names the same staging
// folder, or (a marker without one) the same bundle and package id.
bool markerBelongsTo (const juce::File& marker, const RestoreApplyJournal::Header& header)
{
    if (marker == juce::File() || ! marker.existsAsFile())
        return false;
    PendingRestoreJob job;
    juce::String ignored;
    if (! BackupBundlePackage::readPendingRestoreJob (marker, job, ignored))
        return false;
    if (job.stagingFolder != juce::File())
        return job.stagingFolder == header.stagingFolder;
    return job.packageId.isNotEmpty() && job.packageId == header.packageId && job.packageFile == header.packageFile;
}

// Where the recovery may remove or move the files a journal names. The
// journal lies in the profile folder: a file in the profile is touched only
// through its folder, opened once from the profile down without a link (the
// reason logged once when it cannot be); a file outside it lies where the
// settings put it (a Sets folder or a media folder of the operator's) and is
// touched by its path.
class RecoveryFolders
{
public:
    explicit RecoveryFolders (const juce::File& journalFile) : profile_ (journalFile.getParentDirectory()) {}

    bool allow (const juce::File& file)
    {
        const auto* folder = folderOf (file);
        return folder == nullptr || folder->isOpen();
    }

    // What is there by the file's name: a link in the profile is not followed.
    bool isFile (const juce::File& file) { return kindOf (file) == RealFolderHandle::Kind::file; }
    bool isFolder (const juce::File& file) { return kindOf (file) == RealFolderHandle::Kind::folder; }

    // As File::deleteFile: a folder only while it is empty; true when
    // nothing is left by that name.
    bool remove (const juce::File& file)
    {
        if (file == juce::File())
            return true;
        const auto* folder = folderOf (file);
        if (folder == nullptr)
            return file.deleteFile();
        const auto kind = kindOf (file);
        if (! kind.has_value())
            return true;
        return *kind == RealFolderHandle::Kind::folder ? folder->removeEmptyFolder (file.getFileName())
                                                       : folder->removeFile (file.getFileName());
    }

    bool move (const juce::File& from, const juce::File& to)
    {
        const auto* source = folderOf (from);
        const auto* destination = folderOf (to);
        if (source == nullptr && destination == nullptr)
            return renameFile (from, to);
        return source != nullptr && destination != nullptr
               && source->move (from.getFileName(), *destination, to.getFileName());
    }

private:
    // Nothing for a file outside the profile; a folder not open when it was refused.
    const RealFolderHandle* folderOf (const juce::File& file)
    {
        const auto folder = file.getParentDirectory();
        if (! folder.isAChildOf (profile_) && folder != profile_)
            return nullptr;
        const auto key = folder.getFullPathName();
        if (const auto known = opened_.find (key); known != opened_.end())
            return &known->second;
        return &opened_.emplace (key, RealFolderHandle::openToRemove (folder, profile_, "Backup restore: the folder " + key))
                    .first->second;
    }

    std::optional<RealFolderHandle::Kind> kindOf (const juce::File& file)
    {
        if (file == juce::File())
            return std::nullopt;
        const auto* folder = folderOf (file);
        if (folder == nullptr)
        {
            if (file.isDirectory())
                return RealFolderHandle::Kind::folder;
            return file.existsAsFile() ? std::optional (RealFolderHandle::Kind::file) : std::nullopt;
        }
        const auto entry = folder->entry (file.getFileName());
        return entry.has_value() ? std::optional (entry->kind) : std::nullopt;
    }

    juce::File profile_;
    std::map<juce::String, RealFolderHandle> opened_;
};

void deleteMovedAsideFiles (const std::vector<RestoreRollbackEntry>& entries, RecoveryFolders& folders)
{
    for (const auto& entry : entries)
    {
        if (entry.rollbackFile == juce::File() || ! folders.allow (entry.rollbackFile))
            continue;
        folders.remove (partialCopyOf (entry.rollbackFile));
        if (folders.isFile (entry.rollbackFile))
        {
            folders.remove (entry.rollbackFile);
            restoreStepReached();
        }
    }
}

// Puts every file back, newest first. An entry whose moved-aside file is not
// there was never moved: its target is still the old file.
juce::StringArray rollBackEntries (const std::vector<RestoreRollbackEntry>& entries, RecoveryFolders& folders)
{
    juce::StringArray kept;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (! folders.allow (it->target) || (it->rollbackFile != juce::File() && ! folders.allow (it->rollbackFile)))
        {
            if (it->hadOriginal && it->rollbackFile.existsAsFile())
                kept.add (it->rollbackFile.getFullPathName());
            continue;
        }
        folders.remove (partialCopyOf (it->rollbackFile));
        if (it->hadOriginal)
        {
            if (it->rollbackFile == juce::File() || ! folders.isFile (it->rollbackFile))
                continue;
            if (folders.isFolder (it->target) || ! folders.remove (it->target)
                || ! folders.move (it->rollbackFile, it->target))
                kept.add (it->rollbackFile.getFullPathName());
            continue;
        }
        folders.remove (it->target); // a folder the apply made goes only when empty
    }
    return kept;
}
} // namespace applyjournal

struct RestoreApplyJournal::Writer
{
    std::FILE* stream = nullptr;
    ~Writer()
    {
        if (stream != nullptr)
            std::fclose (stream);
    }
};

RestoreApplyJournal::RestoreApplyJournal() = default;
RestoreApplyJournal::~RestoreApplyJournal() = default;

bool RestoreApplyJournal::isOpen() const noexcept
{
    return writer_ != nullptr && writer_->stream != nullptr;
}

bool RestoreApplyJournal::begin (const juce::File& journalFile, const Header& header, juce::String& error)
{
    writer_.reset();
    file_ = journalFile;
    if (journalFile.exists())
    {
        error = "An earlier backup restore has not been finished (" + journalFile.getFullPathName()
                + "); start Plinova again to finish or undo it.";
        return false;
    }
    journalFile.getParentDirectory().createDirectory();
    writer_ = std::make_unique<Writer>();
    writer_->stream = std::fopen (journalFile.getFullPathName().toRawUTF8(), "wbx");

    auto* object = new juce::DynamicObject();
    juce::var line (object);
    object->setProperty ("kind", applyjournal::kindText);
    object->setProperty ("format_version", applyjournal::formatVersion);
    object->setProperty ("step", header.step == Step::prepare ? "prepare" : "apply");
    object->setProperty ("pid", currentProcessId());
    object->setProperty ("process_start", (juce::int64) processStartTime (currentProcessId()));
    object->setProperty ("staging_dir", header.stagingFolder.getFullPathName());
    object->setProperty ("package_id", header.packageId);
    object->setProperty ("package_path", header.packageFile.getFullPathName());
    object->setProperty ("started_at", juce::Time::getCurrentTime().toISO8601 (true));
    if (writer_->stream == nullptr || ! [this, &line] {
            const auto text = PackageJson::toText (line) + "\n";
            return std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), writer_->stream)
                       == text.getNumBytesAsUTF8()
                   && std::fflush (writer_->stream) == 0;
        }())
    {
        writer_.reset();
        journalFile.deleteFile();
        error = "Could not write the backup restore journal: " + journalFile.getFullPathName();
        return false;
    }
    restoreStepReached();
    return true;
}

bool RestoreApplyJournal::record (const RestoreRollbackEntry& entry)
{
    if (! isOpen())
        return false;
    auto* object = new juce::DynamicObject();
    juce::var line (object);
    object->setProperty ("target", entry.target.getFullPathName());
    object->setProperty ("rollback", entry.rollbackFile.getFullPathName());
    object->setProperty ("had_original", entry.hadOriginal);
    const auto text = PackageJson::toText (line) + "\n";
    const bool written = std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), writer_->stream)
                             == text.getNumBytesAsUTF8()
                         && std::fflush (writer_->stream) == 0;
    if (written)
        restoreStepReached();
    return written;
}

bool RestoreApplyJournal::commit (const BackupBundlePackage::ImportResult& result)
{
    if (! isOpen())
        return false;
    const auto text = PackageJson::toText (applyjournal::resultToVar (result)) + "\n";
    const bool written = std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), writer_->stream)
                             == text.getNumBytesAsUTF8()
                         && std::fflush (writer_->stream) == 0;
    writer_.reset();
    if (written)
        restoreStepReached();
    return written;
}

void RestoreApplyJournal::discard()
{
    writer_.reset();
    if (file_ != juce::File())
        file_.deleteFile();
}

RestoreApplyJournal::Recovery RestoreApplyJournal::recover (const juce::File& journalFile,
                                                            const juce::File& pendingMarker)
{
    Recovery recovery;
    if (! journalFile.existsAsFile())
        return recovery;

    const auto read = applyjournal::readJournal (journalFile);
    if (read.unreadable)
        return recovery;
    if (! read.valid)
    {
        // Cut before its first line was whole: nothing was changed after it.
        journalFile.deleteFile();
        return recovery;
    }
    if (read.pid > 0 && read.pid != currentProcessId() && isProcessAlive (read.pid)
        && (read.processStart == 0 || processStartTime (read.pid) == read.processStart))
    {
        recovery.outcome = Recovery::Outcome::heldByLiveProcess;
        return recovery;
    }
    if (read.committed)
    {
        recovery.outcome = Recovery::Outcome::committed;
        recovery.result = read.result;
        return recovery;
    }
    if (read.header.step == Step::prepare && applyjournal::markerBelongsTo (pendingMarker, read.header))
    {
        recovery.outcome = Recovery::Outcome::preparationKept;
        return recovery;
    }

    // Files that cannot be put back are named, not retried: a later start
    // would find the places they left taken by new work.
    applyjournal::RecoveryFolders folders (journalFile);
    recovery.keptRollbackFiles = applyjournal::rollBackEntries (read.entries, folders);
    journalFile.deleteFile();
    recovery.outcome = recovery.keptRollbackFiles.isEmpty() ? Recovery::Outcome::rolledBack
                                                            : Recovery::Outcome::rollBackIncomplete;
    return recovery;
}

bool RestoreApplyJournal::complete (const juce::File& journalFile, const juce::File& pendingMarker,
                                    const juce::File& stagingRoot)
{
    if (! journalFile.existsAsFile())
    {
        // No journal (none was asked for): only the marker is left to go.
        return pendingMarker == juce::File() || ! pendingMarker.existsAsFile() || pendingMarker.deleteFile();
    }
    const auto read = applyjournal::readJournal (journalFile);
    if (read.unreadable)
        return false;
    applyjournal::RecoveryFolders folders (journalFile);
    applyjournal::deleteMovedAsideFiles (read.entries, folders);
    const auto staging = read.header.stagingFolder;
    if (staging.isDirectory() && isRemovableBackupStaging (staging, stagingRoot))
    {
        removeBackupStagingFolder (staging);
        restoreStepReached();
    }
    if (applyjournal::markerBelongsTo (pendingMarker, read.header))
    {
        if (! pendingMarker.deleteFile())
            return false;
        restoreStepReached();
    }
    journalFile.deleteFile();
    restoreStepReached();
    return true;
}

void RestoreApplyJournal::release (const juce::File& journalFile)
{
    if (! journalFile.existsAsFile())
        return;
    const auto read = applyjournal::readJournal (journalFile);
    if (read.unreadable)
        return;
    applyjournal::RecoveryFolders folders (journalFile);
    applyjournal::deleteMovedAsideFiles (read.entries, folders);
    journalFile.deleteFile();
    restoreStepReached();
}

juce::StringArray RestoreApplyJournal::undo (const juce::File& journalFile, const juce::File& stagingRoot)
{
    if (! journalFile.existsAsFile())
        return {};
    const auto read = applyjournal::readJournal (journalFile);
    if (read.unreadable)
        return {};
    applyjournal::RecoveryFolders folders (journalFile);
    const auto kept = applyjournal::rollBackEntries (read.entries, folders);
    const auto staging = read.header.stagingFolder;
    if (staging.isDirectory() && isRemovableBackupStaging (staging, stagingRoot))
        removeBackupStagingFolder (staging);
    journalFile.deleteFile();
    restoreStepReached();
    return kept;
}

void setRestoreStepHookForTesting (std::function<void()> hook)
{
    applyjournal::stepHook() = std::move (hook);
}

void restoreStepReached()
{
    if (auto& hook = applyjournal::stepHook())
        hook();
}
} // namespace plinova

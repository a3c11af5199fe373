#include "backup/RestoreApplyJournal.h"

#include "backup/PendingRestoreJob.h"
#include "packages/PackageJson.h"
#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/LineRecordReader.h"
#include "platform/NoReplaceFileMove.h"
#include "platform/OpenedRegularFile.h"
#include "platform/ProcessLiveness.h"
#include "platform/RealFolderHandle.h"
#include "platform/Utf8Text.h"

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

// The longest record a journal holds. A file's record names two paths and
// the header two more, each of at most PATH_MAX bytes (six for a byte that
// JSON escapes); the commit lists the restored Sets with what the backup's
// descriptor says of each, and the descriptor itself is read up to the same
// bound, the largest JSON text the program reads. A record longer than this
// is never written (the restore fails instead), so none is read either: what
// a read holds is one record, whatever the file holds.
constexpr size_t recordMaxBytes = (size_t) PackageJson::maxJsonBytes;

// A journal as read back, from its first whole record on. Only whole records
// count: the bytes after the last line feed were cut short by a crash (inside
// a character of a path, maybe), and the change they announced never began.
struct ReadJournal
{
    enum class State
    {
        noHeader, // cut before its first record was whole: nothing was changed after it
        valid,
        damaged,  // not a journal the program can read (see damage)
        stopped   // the program is ending: not read to its end
    };
    State state = State::noHeader;
    RestoreApplyJournal::Header header;
    int pid = 0;
    juce::int64 processStart = 0;
    bool committed = false;
    BackupBundlePackage::ImportResult result;
    // Why a journal is damaged: the name holds something else than a file the
    // program can read (a FIFO, a device), or a whole record that the program
    // did not write as it stands (bytes that are not UTF-8 text, more than any
    // record holds, not a record of this journal).
    juce::String damage;
    juce::int64 wholeBytes = 0; // where its whole records end

    // Read to its end: what it names (nothing, without a header) is known.
    bool isWhole() const noexcept { return state == State::valid || state == State::noHeader; }
};

// A whole record as a JSON object: the bytes of one object, with nothing
// around them but white space (a journal whose line ends were made CR LF on
// the way, by an editor or a copy, has a CR before each line feed). False
// with the reason when they are not one, or when `stop` was set while they
// were read.
bool parseRecord (std::string_view bytes, juce::int64 number, juce::var& line, juce::String& why,
                  const CancelToken& stop)
{
    if (! isValidUtf8 (bytes.data(), bytes.size()))
    {
        why = "record " + juce::String (number) + " is not UTF-8 text";
        return false;
    }
    juce::String error;
    if (! boundedJson::parseBytes (bytes.data(), bytes.size(), line, error, (juce::int64) recordMaxBytes, stop)
        || ! line.isObject())
    {
        why = "record " + juce::String (number) + " is not a journal record"
              + (error.isNotEmpty() ? " (" + error + ")" : juce::String());
        line = juce::var();
        return false;
    }
    return true;
}

juce::String tooLongText (juce::int64 number)
{
    return "record " + juce::String (number) + " holds more than " + juce::String ((juce::int64) recordMaxBytes)
           + " bytes, more than any record of a journal";
}

// Reads the journal open as `file` from its first record to its last whole
// one, holding one record at a time.
ReadJournal readJournal (const OpenedRegularFile& file, const CancelToken& stop)
{
    ReadJournal read;
    LineRecordReader records (file.duplicate(), recordMaxBytes, stop);
    for (;;)
    {
        const auto step = records.next();
        if (step == LineRecordReader::Step::end)
            break;
        if (step == LineRecordReader::Step::stopped)
        {
            read.state = ReadJournal::State::stopped;
            return read;
        }
        const auto number = records.recordsRead();
        juce::var line;
        juce::String why;
        if (step == LineRecordReader::Step::failed)
            why = records.failure();
        else if (step == LineRecordReader::Step::tooLong)
            why = tooLongText (number);
        else if (! parseRecord (records.record(), number, line, why, stop) && stop.isCanceled())
        {
            read.state = ReadJournal::State::stopped;
            return read;
        }
        if (why.isNotEmpty())
        {
            read.state = ReadJournal::State::damaged;
            read.damage = why;
            return read;
        }
        if (number == 1)
        {
            if (line["kind"].toString() != kindText || (int) line["format_version"] != formatVersion)
            {
                read.state = ReadJournal::State::damaged;
                read.damage = "it is not a backup restore journal of this version of Plinova";
                return read;
            }
            read.state = ReadJournal::State::valid;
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
        }
    }
    read.wholeBytes = records.wholeRecordBytes();
    // A record that a kill cut short is never longer than a whole one.
    if (records.cutShortBytes() > (juce::int64) recordMaxBytes)
    {
        read.state = ReadJournal::State::damaged;
        read.damage = "its last " + juce::String (records.cutShortBytes()) + " bytes hold no line feed, more than any "
                      "record of a journal";
    }
    return read;
}

// Calls `visit` with each file the journal names (read whole by readJournal),
// the newest first or the oldest first, one record held at a time. False when
// the program is ending or the file can no longer be read as it was.
bool forEachEntry (const OpenedRegularFile& file, const ReadJournal& read, bool newestFirst, const CancelToken& stop,
                   const std::function<void (const RestoreRollbackEntry&)>& visit)
{
    LineRecordReader records (file.duplicate(), recordMaxBytes, stop);
    for (;;)
    {
        const auto step = newestFirst ? records.previous (read.wholeBytes) : records.next();
        if (step == LineRecordReader::Step::end)
            return true;
        if (step != LineRecordReader::Step::record)
            return false;
        // Forwards, past the records read whole, the file has grown since.
        if (! newestFirst && records.wholeRecordBytes() > read.wholeBytes)
            return true;
        juce::var line;
        juce::String ignored;
        if (! parseRecord (records.record(), records.recordsRead(), line, ignored, stop))
            return false;
        if (line.hasProperty ("kind") || (bool) line["committed"]) // the header, the commit
            continue;
        const auto target = absoluteFileOf (line["target"]);
        if (target != juce::File())
            visit ({ target, absoluteFileOf (line["rollback"]), (bool) line["had_original"] });
    }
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

void deleteMovedAsideFile (const RestoreRollbackEntry& entry, RecoveryFolders& folders)
{
    if (entry.rollbackFile == juce::File() || ! folders.allow (entry.rollbackFile))
        return;
    folders.remove (partialCopyOf (entry.rollbackFile));
    if (folders.isFile (entry.rollbackFile))
    {
        folders.remove (entry.rollbackFile);
        restoreStepReached();
    }
}

// Puts one file back; the journal's files go back newest first. An entry
// whose moved-aside file is not there was never moved: its target is still
// the old file. A moved-aside file that cannot be put back is added to `kept`.
void rollBackEntry (const RestoreRollbackEntry& entry, RecoveryFolders& folders, juce::StringArray& kept)
{
    if (! folders.allow (entry.target) || (entry.rollbackFile != juce::File() && ! folders.allow (entry.rollbackFile)))
    {
        if (entry.hadOriginal && entry.rollbackFile.existsAsFile())
            kept.add (entry.rollbackFile.getFullPathName());
        return;
    }
    folders.remove (partialCopyOf (entry.rollbackFile));
    if (entry.hadOriginal)
    {
        if (entry.rollbackFile == juce::File() || ! folders.isFile (entry.rollbackFile))
            return;
        if (folders.isFolder (entry.target) || ! folders.remove (entry.target)
            || ! folders.move (entry.rollbackFile, entry.target))
            kept.add (entry.rollbackFile.getFullPathName());
        return;
    }
    folders.remove (entry.target); // a folder the apply made goes only when empty
}

// A journal opened once for everything a call does with it: "file not found"
// is no journal.
struct OpenedJournal
{
    juce::String why; // why it could not be opened
    OpenedRegularFile file;
    bool missing = false;

    explicit OpenedJournal (const juce::File& journalFile)
        : file (OpenedRegularFile::open (journalFile, why)), missing (why.startsWith ("file not found: "))
    {
    }
};

// Gives a journal the start cannot read a name of its own beside it, which no
// start reads again: the restore it stands for can neither be undone nor
// finished, and later restores may begin. False (the name stays taken) when
// it cannot be moved.
bool setAside (const juce::File& journalFile, juce::File& setAsideAs)
{
    const auto stem = journalFile.getFileName() + ".unreadable-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const auto candidate = siblingFileWithin (journalFile, attempt == 1 ? stem : stem + "-" + juce::String (attempt));
        bool taken = false;
        if (moveFileWithoutReplacing (journalFile, candidate, &taken))
        {
            setAsideAs = candidate;
            return true;
        }
        if (! taken)
            return false;
    }
    return false;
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

    // One record and its line feed, handed to the system before it returns.
    // A record longer than a start reads is not written.
    bool write (const juce::var& line, juce::String& problem)
    {
        const auto text = PackageJson::toText (line);
        const auto bytes = text.getNumBytesAsUTF8();
        if (bytes > applyjournal::recordMaxBytes)
        {
            problem = "a record of " + juce::String ((juce::int64) bytes) + " bytes, more than the "
                      + juce::String ((juce::int64) applyjournal::recordMaxBytes) + " a start reads";
            return false;
        }
        if (std::fwrite (text.toRawUTF8(), 1, bytes, stream) != bytes || std::fputc ('\n', stream) == EOF
            || std::fflush (stream) != 0)
        {
            problem = "the file could not be written";
            return false;
        }
        return true;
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
                + "); start Plinova again to finish or undo it. If a start said that it cannot be read, move or "
                  "delete it first.";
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
    problem_.clear();
    if (writer_->stream == nullptr || ! writer_->write (line, problem_))
    {
        const bool created = writer_->stream != nullptr;
        writer_.reset();
        if (created)
            journalFile.deleteFile();
        error = "Could not write the backup restore journal: " + journalFile.getFullPathName()
                + (problem_.isNotEmpty() ? " (" + problem_ + ")" : juce::String());
        return false;
    }
    restoreStepReached();
    return true;
}

bool RestoreApplyJournal::record (const RestoreRollbackEntry& entry)
{
    if (! isOpen())
    {
        problem_ = "it is not open";
        return false;
    }
    auto* object = new juce::DynamicObject();
    juce::var line (object);
    object->setProperty ("target", entry.target.getFullPathName());
    object->setProperty ("rollback", entry.rollbackFile.getFullPathName());
    object->setProperty ("had_original", entry.hadOriginal);
    const bool written = writer_->write (line, problem_);
    if (written)
        restoreStepReached();
    return written;
}

bool RestoreApplyJournal::commit (const BackupBundlePackage::ImportResult& result)
{
    if (! isOpen())
    {
        problem_ = "it is not open";
        return false;
    }
    const bool written = writer_->write (applyjournal::resultToVar (result), problem_);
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
                                                            const juce::File& pendingMarker, const CancelToken& stop)
{
    using State = applyjournal::ReadJournal::State;
    Recovery recovery;
    const applyjournal::OpenedJournal opened (journalFile);
    if (opened.missing)
        return recovery;

    applyjournal::ReadJournal read;
    if (opened.file.isOpen())
        read = applyjournal::readJournal (opened.file, stop);
    else
    {
        read.state = State::damaged;
        read.damage = opened.why;
    }
    if (read.state == State::stopped)
    {
        recovery.outcome = Recovery::Outcome::stopped;
        return recovery;
    }
    if (read.state == State::noHeader)
    {
        // Cut before its first record was whole: nothing was changed after it.
        journalFile.deleteFile();
        return recovery;
    }
    // A journal whose writer still runs is its own, whatever it holds.
    if (read.pid > 0 && read.pid != currentProcessId() && isProcessAlive (read.pid)
        && (read.processStart == 0 || processStartTime (read.pid) == read.processStart))
    {
        recovery.outcome = Recovery::Outcome::heldByLiveProcess;
        return recovery;
    }
    // Nothing it names is touched on a guess: it is set aside, with the reason.
    const auto setAside = [&] (const juce::String& problem) {
        recovery.outcome = Recovery::Outcome::unreadable;
        recovery.problem = problem;
        if (! applyjournal::setAside (journalFile, recovery.setAsideAs))
            recovery.setAsideAs = juce::File();
        return recovery;
    };
    if (read.state == State::damaged)
        return setAside (read.damage);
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
    // would find the places they left taken by new work. Stopped part of the
    // way, the journal stays and the next start goes on where this one
    // stopped (a file put back is not in the way of its record).
    applyjournal::RecoveryFolders folders (journalFile);
    if (! applyjournal::forEachEntry (opened.file, read, true, stop, [&] (const RestoreRollbackEntry& entry) {
            applyjournal::rollBackEntry (entry, folders, recovery.keptRollbackFiles);
        }))
    {
        if (stop.isCanceled())
        {
            recovery.outcome = Recovery::Outcome::stopped;
            return recovery;
        }
        return setAside ("it changed while it was read");
    }
    journalFile.deleteFile();
    recovery.outcome = recovery.keptRollbackFiles.isEmpty() ? Recovery::Outcome::rolledBack
                                                            : Recovery::Outcome::rollBackIncomplete;
    return recovery;
}

bool RestoreApplyJournal::complete (const juce::File& journalFile, const juce::File& pendingMarker,
                                    const juce::File& stagingRoot)
{
    const applyjournal::OpenedJournal opened (journalFile);
    if (opened.missing)
    {
        // No journal (none was asked for): only the marker is left to go.
        return pendingMarker == juce::File() || ! pendingMarker.existsAsFile() || pendingMarker.deleteFile();
    }
    if (! opened.file.isOpen())
        return false;
    const auto read = applyjournal::readJournal (opened.file, {});
    if (! read.isWhole())
        return false;
    applyjournal::RecoveryFolders folders (journalFile);
    applyjournal::forEachEntry (opened.file, read, false, {}, [&] (const RestoreRollbackEntry& entry) {
        applyjournal::deleteMovedAsideFile (entry, folders);
    });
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
    const applyjournal::OpenedJournal opened (journalFile);
    if (! opened.file.isOpen())
        return;
    const auto read = applyjournal::readJournal (opened.file, {});
    if (! read.isWhole())
        return;
    applyjournal::RecoveryFolders folders (journalFile);
    applyjournal::forEachEntry (opened.file, read, false, {}, [&] (const RestoreRollbackEntry& entry) {
        applyjournal::deleteMovedAsideFile (entry, folders);
    });
    journalFile.deleteFile();
    restoreStepReached();
}

juce::StringArray RestoreApplyJournal::undo (const juce::File& journalFile, const juce::File& stagingRoot)
{
    const applyjournal::OpenedJournal opened (journalFile);
    if (! opened.file.isOpen())
        return {};
    const auto read = applyjournal::readJournal (opened.file, {});
    if (! read.isWhole())
        return {};
    applyjournal::RecoveryFolders folders (journalFile);
    juce::StringArray kept;
    applyjournal::forEachEntry (opened.file, read, true, {}, [&] (const RestoreRollbackEntry& entry) {
        applyjournal::rollBackEntry (entry, folders, kept);
    });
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

/*
 * Keeps one JSON entry on disk for each running package operation and, at recovery, uses the
 * entries of owners that no longer run to remove the temp data they left. Starting an operation
 * writes an entry, later changes read the file back and rewrite it, and finishing deletes it, so
 * an entry still there points to a run that is live or broke off. The folder, the clean-up root
 * and the initialised flag are shared under one lock. The folder has to be set before entries can
 * be written, and the clean-up root before recovery, which otherwise skips the recorded temp
 * paths.
 */
#include "packages/PackageOperationJournal.h"

#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/DurableFileMove.h"
#include "platform/ProcessLiveness.h"
#include "platform/RandomUuid.h"
#include "platform/RealFolderHandle.h"
#include "platform/Utf8Text.h"

namespace plinova
{
namespace
{
// Indexed by the numeric value of OperationType, so the order here must follow the enum. The texts
// are stored in entries: after renaming one, an entry holding the old text reads back as
// "set_export".
const char* const typeTexts[] = { "set_export", "set_import", "bank_export", "bank_import",
                                  "bank_collection_export", "bank_collection_import",
                                  "backup_export", "backup_import" };

// A zero time is juce::Time's default and stands for "not set". It is written as empty text, so an
// unset completed_at does not appear as a date in 1970; parseTime turns the empty text back into
// the zero time.
juce::String timeText (juce::Time time)
{
    return time.toMilliseconds() == 0 ? juce::String() : packageLayout::isoTimestamp (time);
}

juce::Time parseTime (const juce::var& value)
{
    const auto text = value.toString();
    return text.isEmpty() ? juce::Time() : juce::Time::fromISO8601 (text);
}

// complete, fail and cancel delete the entry, so a finished status gets into a file through
// updateStage. Recovery then removes the entry without touching its temp path.
bool isFinishedStatus (const juce::String& status)
{
    return status == "completed" || status == "failed" || status == "canceled" || status == "recovered";
}

juce::String dash()
{
    // The bytes go through fromUTF8 because juce::String's plain constructor from char text
    // expects ASCII.
    return juce::String::fromUTF8 ("\xe2\x80\x94");
}
} // namespace

juce::String PackageOperationJournal::operationTypeText (OperationType type)
{
    // A value outside 0 to 7, say 9 from a cast, falls back to index 0, which keeps the array
    // access in range.
    const auto code = (int) type;
    return typeTexts[(code >= 0 && code <= 7) ? code : 0];
}

PackageOperationJournal::OperationType PackageOperationJournal::operationTypeFromText (const juce::String& text)
{
    for (int code = 0; code <= 7; ++code)
        if (text == typeTexts[code])
            return (OperationType) code;
    // Unknown or empty text also ends here, so the type cannot show that an entry was damaged.
    // Readers go by an empty operationId instead.
    return OperationType::setExport;
}

juce::String PackageOperationJournal::recordToText (const Record& r)
{
    // The juce::var made at the end takes shared ownership of this object, so it needs no delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("operation_id", r.operationId);
    o->setProperty ("operation_type", operationTypeText (r.operationType));
    o->setProperty ("package_path", r.packagePath);
    o->setProperty ("temp_path", r.tempPath);
    o->setProperty ("staging_path", r.stagingPath);
    o->setProperty ("destination_path", r.destinationPath);
    o->setProperty ("target_set_path", r.targetSetPath);
    o->setProperty ("target_set_id", r.targetSetId);
    o->setProperty ("source_package_id", r.sourcePackageId);
    o->setProperty ("package_type", r.packageType);
    o->setProperty ("stage", r.stage);
    o->setProperty ("status", r.status);
    o->setProperty ("started_at", timeText (r.startedAt));
    o->setProperty ("updated_at", timeText (r.updatedAt));
    o->setProperty ("completed_at", timeText (r.completedAt));
    o->setProperty ("error_message", r.errorMessage);
    o->setProperty ("cleanup_hint", r.cleanupHint);
    // Who runs the operation: recovery leaves the entries of live owners alone.
    o->setProperty ("owner_pid", r.ownerPid);
    // recordFromJson casts back through juce::int64 too. The value must survive exactly, since
    // recovery compares it for equality with the start time of the running process.
    o->setProperty ("owner_start_time", (juce::int64) r.ownerStartTime);
    return PackageJson::toText (juce::var (o));
}

PackageOperationJournal::Record PackageOperationJournal::readRecord (const juce::File& file)
{
    juce::var json;
    juce::String error;
    // The error is dropped on purpose of the result: whatever is not a JSON object becomes a blank
    // record, which callers recognise by its empty operationId. The file is filled in even then.
    PackageJson::parseFile (file, json, error, maxEntryBytes);
    auto r = recordFromJson (json);
    r.file = file;
    return r;
}

// Does no file access, so that readRecord, which goes by path, and recoverUnfinished, which reads
// bytes through an opened folder, share one mapping. Absent keys become empty texts, zero times
// and zero numbers.
PackageOperationJournal::Record PackageOperationJournal::recordFromJson (const juce::var& json)
{
    Record r;
    if (json.getDynamicObject() == nullptr || json.isArray())
        return r;

    const auto text = [&json] (const char* key)
    {
        const auto& v = json[key];
        // An undefined var would turn into the word "undefined" as text, so it is caught here
        // together with the void of an absent key.
        return (v.isVoid() || v.isUndefined()) ? juce::String() : v.toString();
    };
    r.operationId = text ("operation_id");
    r.operationType = operationTypeFromText (text ("operation_type"));
    r.packagePath = text ("package_path");
    r.tempPath = text ("temp_path");
    r.stagingPath = text ("staging_path");
    r.destinationPath = text ("destination_path");
    r.targetSetPath = text ("target_set_path");
    r.targetSetId = text ("target_set_id");
    r.sourcePackageId = text ("source_package_id");
    r.packageType = text ("package_type");
    r.stage = text ("stage");
    r.status = text ("status");
    r.startedAt = parseTime (json["started_at"]);
    r.updatedAt = parseTime (json["updated_at"]);
    r.completedAt = parseTime (json["completed_at"]);
    r.errorMessage = text ("error_message");
    r.cleanupHint = text ("cleanup_hint");
    // An entry without this key gives 0, and recovery then does no check for a live owner.
    r.ownerPid = (int) json["owner_pid"];
    r.ownerStartTime = (long long) (juce::int64) json["owner_start_time"];
    return r;
}

void PackageOperationJournal::initialise (const juce::File& folder)
{
    const juce::ScopedLock sl (lock_);
    folder_ = folder;
    if (! folder_.isDirectory())
        folder_.createDirectory();
    // Says that a folder was chosen, not that it exists; recoverUnfinished tests the directory for
    // itself.
    initialised_ = true;
    juce::Logger::writeToLog ("PackageOperationJournal: initialised at " + folder_.getFullPathName());
}

void PackageOperationJournal::setSafeCleanupRoot (const juce::File& folder)
{
    const juce::ScopedLock sl (lock_);
    // Clean-up removes things strictly below this folder, not the folder itself. Its parent is the
    // point from which openCleanupFolder opens the way down.
    safeCleanupRoot_ = folder;
    if (! safeCleanupRoot_.isDirectory())
        safeCleanupRoot_.createDirectory();
    juce::Logger::writeToLog ("PackageOperationJournal: safe cleanup root = " + safeCleanupRoot_.getFullPathName());
}

juce::File PackageOperationJournal::getFolder() const
{
    const juce::ScopedLock sl (lock_);
    return folder_;
}

juce::File PackageOperationJournal::entryFile (const juce::String& id) const
{
    const juce::ScopedLock sl (lock_);
    return childFileWithin (folder_, id + ".json");
}

// Called with the lock already held by begin and changeEntry, which works because
// juce::CriticalSection can be entered again by the same thread. The file name comes from the
// record's operationId, so a change function must leave that field alone.
bool PackageOperationJournal::writeRecord (const Record& record)
{
    const juce::ScopedLock sl (lock_);
    if (! initialised_ || record.operationId.isEmpty())
        return false;

    const auto target = childFileWithin (folder_, record.operationId + ".json");
    const auto temp = childFileWithin (folder_, record.operationId + ".tmp.json");
    // juce::FileOutputStream appends to an existing file, so a leftover from an interrupted write
    // has to go first or the new text would follow the old one.
    temp.deleteFile();
    {
        // Written in place (no hidden temporary of its own), then renamed below.
        juce::FileOutputStream out (temp);
        if (! out.openedOk())
            return false;
        // No UTF-16, no byte order mark, and line endings left as they are in the text.
        out.writeText (recordToText (record), false, false, nullptr);
        // Pushes the buffered bytes out so that the status below covers them. A failed write is
        // thus noticed before the rename, and the previous entry stays intact. The block's end
        // closes the stream before the file is moved.
        out.flush();
        if (out.getStatus().failed())
        {
            temp.deleteFile();
            return false;
        }
    }
    // rename(2) replaces the old entry in one step: it is never missing.
    if (! moveFileDurably (temp, target))
        return false;
    return true;
}

// Returns the new id, or an empty one before initialise. The setters and the finishing calls do
// nothing for an empty id, so a caller can pass it on without testing it. The id is returned
// whether or not the entry could be written.
juce::String PackageOperationJournal::begin (OperationType type, const juce::String& packagePath,
                                             const juce::String& packageType)
{
    const juce::ScopedLock sl (lock_);
    if (! initialised_)
    {
        juce::Logger::writeToLog ("PackageOperationJournal::begin called before initialise " + dash() + " skipping");
        return {};
    }

    Record r;
    r.operationId = makeRandomUuid();
    r.operationType = type;
    r.packagePath = packagePath;
    r.packageType = packageType;
    r.stage = "started";
    r.status = "started";
    r.startedAt = r.updatedAt = juce::Time::getCurrentTime();
    r.ownerPid = currentProcessId();
    // Process ids are reused by the system, so the id alone does not identify an owner. If process
    // 4120 ends and another program gets that number, its start time differs and recovery treats
    // the entry as abandoned.
    r.ownerStartTime = processStartTime (r.ownerPid);
    writeRecord (r);
    juce::Logger::writeToLog ("PackageOperation begin id=" + r.operationId + " type=" + operationTypeText (type)
                              + " package=" + escapedText (packagePath));
    return r.operationId;
}

// Reads, changes and rewrites the entry under one lock, so two threads changing different fields
// of the same entry do not undo each other's work. The file is the only copy of the record. Once
// an operation has finished its file is gone, and a late change does nothing instead of bringing
// the entry back.
template <typename Change>
void PackageOperationJournal::changeEntry (const juce::String& id, Change change)
{
    const juce::ScopedLock sl (lock_);
    if (id.isEmpty() || ! initialised_)
        return;
    const auto file = childFileWithin (folder_, id + ".json");
    if (! file.existsAsFile())
        return;
    auto r = readRecord (file);
    if (r.operationId.isEmpty())
        return;
    change (r);
    r.updatedAt = juce::Time::getCurrentTime();
    writeRecord (r);
}

void PackageOperationJournal::setTempPath (const juce::String& id, const juce::String& path)
{
    // Both fields get the same path; cleanUpTempPath works from tempPath.
    changeEntry (id, [&] (Record& r) { r.tempPath = r.stagingPath = path; });
}

void PackageOperationJournal::setDestinationPath (const juce::String& id, const juce::String& path)
{
    changeEntry (id, [&] (Record& r) { r.destinationPath = path; });
}

void PackageOperationJournal::setTargetSetPath (const juce::String& id, const juce::String& path)
{
    changeEntry (id, [&] (Record& r) { r.targetSetPath = path; });
}

void PackageOperationJournal::updateStage (const juce::String& id, const juce::String& stage,
                                           const juce::String& status)
{
    changeEntry (id, [&] (Record& r)
    {
        r.stage = stage;
        r.status = status;
    });
}

// Ends an operation by deleting its entry, so nothing is left for recovery. The log line is
// written only if the entry exists, and before the deletion. If the deletion fails, the entry
// keeps its last status, and a recovery after this process has ended deals with it by that status.
bool PackageOperationJournal::finishEntry (const juce::String& id, const juce::String& logLine)
{
    const juce::ScopedLock sl (lock_);
    if (id.isEmpty() || ! initialised_)
        return false;
    const auto file = childFileWithin (folder_, id + ".json");
    if (! file.existsAsFile())
        return false;
    juce::Logger::writeToLog (logLine);
    return file.deleteFile();
}

void PackageOperationJournal::complete (const juce::String& id)
{
    finishEntry (id, "PackageOperation complete id=" + id);
}

void PackageOperationJournal::fail (const juce::String& id, const juce::String& message)
{
    // The message goes to the log; with the entry deleted, its error_message field is not used for
    // it.
    finishEntry (id, "PackageOperation FAIL id=" + id + " message=" + message);
}

void PackageOperationJournal::cancel (const juce::String& id)
{
    finishEntry (id, "PackageOperation canceled id=" + id);
}

// Judges the path by its text and leaves links to openCleanupFolder. With the root /p/tmp,
// /p/tmp/a passes, while /p/tmp itself, /p/other/a, /p/tmp/../x and /p/tmp/a.plinova are refused.
bool PackageOperationJournal::isPlainCleanupTarget (const juce::File& target) const
{
    const juce::ScopedLock sl (lock_);
    const auto path = target.getFullPathName();
    if (path.isEmpty())
        return false;
    if (safeCleanupRoot_.getFullPathName().isEmpty() || ! safeCleanupRoot_.isDirectory())
        return false;
    // isAChildOf compares path text, so /p/tmp/../x would count as lying below /p/tmp. The test
    // for a final dot catches a path that ends in "/.." and so has no slash after it.
    if (path.contains ("/../") || path.contains ("\\..\\") || path.endsWithChar ('.'))
        return false;

    // Package files are refused even below the root, so an entry that names one as its temp path
    // does not get it deleted. Lower-casing makes ".PLINOVA" count as well.
    const auto extension = target.getFileExtension().toLowerCase();
    if (extension == ".plinova" || extension == ".plinovapkg" || extension == ".plinovaset"
        || extension == ".plinovabankpkg")
        return false;

    return target != safeCleanupRoot_ && target.isAChildOf (safeCleanupRoot_);
}

RealFolderHandle PackageOperationJournal::openCleanupFolder (const juce::File& target) const
{
    // The root and every folder down to the target's are real folders of the
    // profile: through a link, the clean-up would remove another place's files.
    const juce::ScopedLock sl (lock_);
    return RealFolderHandle::openToRemove (target.getParentDirectory(), safeCleanupRoot_.getParentDirectory(),
                                           "PackageOperationJournal: the folder of " + target.getFullPathName());
}

bool PackageOperationJournal::isSafeCleanupTarget (const juce::File& target) const
{
    if (! isPlainCleanupTarget (target))
        return false;
    // (A folder that is not there holds nothing to remove.)
    const auto parent = target.getParentDirectory();
    // exists() follows links, so a link whose target is gone looks like an absent folder;
    // isSymbolicLink tells the two apart.
    return (! parent.exists() && ! parent.isSymbolicLink()) || openCleanupFolder (target).isOpen();
}

void PackageOperationJournal::note (RecoverySummary& summary, const juce::String& text)
{
    summary.messages.add (text);
    juce::Logger::writeToLog ("PackageOperationJournal: " + text);
}

// An entry without a temp path only adds a message. A refused path counts as skipped, a removed or
// already absent one as cleaned, and a failed removal is noted without raising either counter.
void PackageOperationJournal::cleanUpTempPath (const Record& record, RecoverySummary& summary)
{
    if (record.tempPath.isEmpty())
    {
        summary.messages.add ("op " + record.operationId + ": no temp_path recorded " + dash() + " nothing to clean");
        return;
    }

    // Keeps the recorded text as it is, so isPlainCleanupTarget sees any ".." in it. A relative
    // path is turned away by the test on the text below.
    const auto target = juce::File::createFileWithoutCheckingPath (record.tempPath);
    const auto suffix = " (op " + record.operationId + ")";
    const auto skip = [&]
    {
        ++summary.skipped;
        note (summary, "Skipped unsafe cleanup target: " + record.tempPath + suffix);
    };
    if (! juce::File::isAbsolutePath (record.tempPath) || ! isPlainCleanupTarget (target))
        return skip();

    // The target goes through its folder, opened once from the profile down:
    // a folder, with all it holds; a link, only the link itself.
    bool ok = true;
    // When the folder does not exist there is nothing to remove: ok stays true and the path counts
    // as cleaned.
    const auto parent = target.getParentDirectory();
    if (parent.exists() || parent.isSymbolicLink())
    {
        const auto folder = openCleanupFolder (target);
        if (! folder.isOpen())
            return skip();
        ok = folder.remove (target.getFileName());
    }

    if (ok)
    {
        ++summary.cleaned;
        note (summary, "Cleaned temp path " + record.tempPath + suffix);
    }
    else
        note (summary, "Failed to clean temp path " + record.tempPath + suffix);
}

// Sorts each entry in a fixed order: unreadable, owner still running, finished, unfinished. The
// owner test comes before the status test, so a live instance's entry stays even when its status
// already says it is finished.
PackageOperationJournal::RecoverySummary PackageOperationJournal::recoverUnfinished()
{
    const juce::ScopedLock sl (lock_);
    RecoverySummary summary;
    if (! initialised_ || ! folder_.isDirectory())
        return summary;
    // Entries are read and removed only in the profile's own folder, opened
    // once: through a link, every "*.json" of another place would go.
    const auto journalFolder = RealFolderHandle::openToRemove (folder_, folder_.getParentDirectory(),
                                                               "PackageOperationJournal: the journal folder");
    if (! journalFolder.isOpen())
        return summary;

    for (const auto& entry : journalFolder.list())
    {
        // The ".tmp.json" files of writeRecord end in ".json" too, so one left by an interrupted
        // write is also dealt with here.
        if (entry.kind == RealFolderHandle::Kind::folder || ! entry.name.endsWith (".json"))
            continue;
        const auto file = journalFolder.fileFor (entry.name);
        const auto remove = [&] { return journalFolder.removeFile (entry.name); };
        // Read through the folder: a link by that name is not followed (and reads as damaged).
        juce::var json;
        juce::String error;
        // When nothing can be read, json stays void, the record comes out blank and the entry is
        // removed below as unparseable.
        if (const auto bytes = journalFolder.readFile (entry.name, maxEntryBytes))
            boundedJson::parseBytes (static_cast<const char*> (bytes->getData()), bytes->getSize(), json, error,
                                     maxEntryBytes);
        auto record = recordFromJson (json);
        record.file = file;
        if (record.operationId.isEmpty())
        {
            juce::Logger::writeToLog ("PackageOperationJournal: skipping unparseable journal " + file.getFullPathName());
            if (remove())
                ++summary.journalsRemoved;
            continue;
        }

        // Instances share the journal: an entry whose owner still runs is that
        // instance's live operation, not a crash.
        if (record.ownerPid > 0 && isProcessAlive (record.ownerPid)
            && processStartTime (record.ownerPid) == record.ownerStartTime)
        {
            ++summary.ownerRunning;
            summary.messages.add ("op " + record.operationId + ": owner process "
                                  + juce::String (record.ownerPid) + " still running " + dash() + " left in place");
            continue;
        }

        if (isFinishedStatus (record.status))
        {
            if (remove())
                ++summary.journalsRemoved;
            continue;
        }

        ++summary.unfinished;
        // The temp data goes before the entry. If this process dies in between, the entry is still
        // there and the next recovery can start again.
        cleanUpTempPath (record, summary);
        if (remove())
            ++summary.journalsRemoved;
    }

    // Runs that found only live, finished or unparseable entries write no summary line.
    if (summary.unfinished > 0 || summary.cleaned > 0 || summary.skipped > 0)
        juce::Logger::writeToLog ("PackageOperationJournal recovery: unfinished=" + juce::String (summary.unfinished)
                                  + " cleaned=" + juce::String (summary.cleaned)
                                  + " skipped=" + juce::String (summary.skipped)
                                  + " journalsRemoved=" + juce::String (summary.journalsRemoved));
    return summary;
}
} // namespace plinova

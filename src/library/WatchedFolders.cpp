/*
 * Keeps a list of watched folders in step with a database table and lists the audio files in each.
 * Ids, paths and flags come from the rows, while the file lists live in memory and are rebuilt by
 * scan(), which does no database work; stamp() then stores the scan time. An open connection must
 * be set before folders can be added. A successful add, remove or refresh ends in a change
 * message.
 */
#include "library/WatchedFolders.h"

#include "model/SQLiteDatabase.h"
#include "platform/ChildFileWithin.h"
#include "platform/DirectoryListing.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "platform/RandomUuid.h"

#include <algorithm>

namespace plinova
{
namespace
{
    juce::String newWatchedFolderId()
    {
        // A fresh random identifier's first 12 hexadecimal characters.
        const auto hex = makeRandomUuid().removeCharacters ("-");
        return "wf_" + hex.substring (0, 12).toLowerCase();
    }

    juce::String isoNow (juce::Time time)
    {
        // Keeps the dividers, as in 2024-05-02T14:30:00.000+02:00, a form that fromISO8601 reads
        // back in reload().
        return time.toISO8601 (true);
    }
} // namespace

bool WatchedFolders::isSupportedExtension (const juce::String& lowerCaseExtension)
{
    // The comparison is case-sensitive and includes the dot, so callers must pass ".wav", not
    // "wav" or ".WAV".
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg", ".m4a", ".aac", ".m4b" };
    return extensions.contains (lowerCaseExtension);
}

bool WatchedFolders::isSupportedAudioFile (const juce::File& file)
{
    return isSupportedExtension (file.getFileExtension().toLowerCase());
}

void WatchedFolders::setDatabase (SQLiteDatabase* database)
{
    database_ = database;
    reload();
}

void WatchedFolders::scan (WatchedFolder& entry)
{
    entry.files.clearQuick();
    // Set before the folder check, so a folder that is gone ends up with no files but a fresh scan
    // time.
    entry.lastScan = juce::Time::getCurrentTime();
    if (! entry.folder.isDirectory())
        return;
    // Names are filtered and sorted before any File is made: a rescan of a
    // large folder is one directory read.
    std::vector<std::pair<juce::String, juce::String>> kept; // lower-case key, name
    for (const auto& name : listFileNamesInFolder (entry.folder))
    {
        const auto lower = name.toLowerCase();
        // "Bed.WAV" yields ".wav" and is kept. A name without a dot comes back whole, so "wav" is
        // looked up as "wav" and dropped.
        if (isSupportedExtension (lower.fromLastOccurrenceOf (".", true, false)) && lower.containsChar ('.'))
            kept.emplace_back (lower, name);
    }
    // Sorting on the lower-case key puts "bed.wav" before "Intro.wav". Names that differ only in
    // case have equal keys and no fixed order between them.
    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    entry.files.ensureStorageAllocated ((int) kept.size());
    // A name for which childFileNamed returns an empty File is left out, so files can be shorter
    // than kept.
    for (const auto& item : kept)
        if (const auto file = childFileNamed (entry.folder, item.second); file != juce::File())
            entry.files.add (file);
}

void WatchedFolders::stamp (const WatchedFolder& entry)
{
    if (database_ == nullptr || ! database_->isOpen())
        return;
    auto update = database_->prepare ("UPDATE watched_folders SET last_scan_at = ?1, updated_at = ?1 WHERE id = ?2");
    update.bindText (1, isoNow (entry.lastScan));
    update.bindText (2, entry.id);
    update.step();
}

int WatchedFolders::addFolder (const juce::File& folder)
{
    if (! folder.isDirectory() || database_ == nullptr || ! database_->isOpen())
        return -1;
    // Keys are compared rather than paths, so two spellings with the same key count as one folder.
    // They are recomputed for each entry because WatchedFolder does not hold its key.
    const auto key = canonicalisePathKey (folder.getFullPathName());
    for (size_t i = 0; i < folders_.size(); ++i)
        if (canonicalisePathKey (folders_[i].folder.getFullPathName()) == key)
            return (int) i;

    WatchedFolder entry;
    entry.id = newWatchedFolderId();
    entry.folder = folder;
    entry.displayName = folder.getFileName();
    const auto created = isoNow (juce::Time::getCurrentTime());

    // The row must exist before stamp() runs, since that only updates; last_scan_at stays empty
    // until then. ?7 fills both created_at and updated_at.
    auto insert = database_->prepare ("INSERT INTO watched_folders (id, folder_path, folder_path_key, display_name, enabled,  recursive, last_scan_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, ?7)");
    if (! insert.isValid())
        return -1;
    insert.bindText (1, entry.id);
    insert.bindText (2, folder.getFullPathName());
    insert.bindText (3, key);
    insert.bindText (4, entry.displayName);
    insert.bindInt (5, 1);
    insert.bindInt (6, 1);
    insert.bindText (7, created);
    insert.step();

    scan (entry);
    stamp (entry);
    // The entry is moved from here, so nothing may read it afterwards.
    folders_.push_back (std::move (entry));
    sendChangeMessage();
    return (int) folders_.size() - 1;
}

void WatchedFolders::removeFolder (int index)
{
    if (index < 0 || index >= size())
        return;
    if (database_ != nullptr && database_->isOpen())
    {
        // The row is deleted first, while the index still leads to the id. The erase below moves
        // later entries down by one, so indices held elsewhere go stale.
        auto remove = database_->prepare ("DELETE FROM watched_folders WHERE id = ?1");
        remove.bindText (1, folders_[(size_t) index].id);
        remove.step();
    }
    folders_.erase (folders_.begin() + index);
    sendChangeMessage();
}

void WatchedFolders::refreshFolder (int index)
{
    if (index < 0 || index >= size())
        return;
    scan (folders_[(size_t) index]);
    stamp (folders_[(size_t) index]);
    sendChangeMessage();
}

void WatchedFolders::refreshAll()
{
    for (auto& entry : folders_)
    {
        scan (entry);
        stamp (entry);
    }
    // One message after the loop, not one per folder.
    sendChangeMessage();
}

void WatchedFolders::reload()
{
    const bool hadEntries = ! folders_.empty();
    folders_.clear();
    if (database_ == nullptr || ! database_->isOpen())
        return;
    auto select = database_->prepare ("SELECT id, folder_path, display_name, enabled, recursive, last_scan_at FROM watched_folders ORDER BY created_at ASC, id ASC");
    if (! select.isValid())
        return;
    while (select.step())
    {
        WatchedFolder entry;
        entry.id = select.columnText (0);
        // A stored path longer than any path here names no folder.
        entry.folder = fileAtPath (select.columnText (1));
        entry.displayName = select.columnText (2);
        entry.enabled = select.columnInt (3) != 0;
        entry.recursive = select.columnInt (4) != 0;
        const auto stored = select.columnText (5);
        if (stored.isNotEmpty())
            entry.lastScan = juce::Time::fromISO8601 (stored);
        // There is no stamp() here: a reload leaves last_scan_at in the table as it was, although
        // the time in memory moves on.
        scan (entry);
        folders_.push_back (std::move (entry));
    }
    // Going from some entries to none is a change too; empty to empty stays silent.
    if (hadEntries || ! folders_.empty())
        sendChangeMessage();
}

int WatchedFolders::totalFileCount() const
{
    int total = 0;
    for (const auto& entry : folders_)
        total += entry.files.size();
    return total;
}
} // namespace plinova

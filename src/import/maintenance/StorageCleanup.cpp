/*
 * Finds folders of imported media that nothing refers to, deletes the folders it is given, and
 * words the result. The referenced paths have to be gathered first, as canonical keys in one set.
 * The scan then summarises each direct sub-folder against that set. Deletion takes a plain list of
 * folders and does not look at references again, so the choice of folders rests on the scan. Its
 * outcome feeds the log line and the status text.
 */
#include "import/maintenance/StorageCleanup.h"

#include "model/SQLiteDatabase.h"
#include "platform/PathKey.h"

#include <algorithm>
#include <cstdio>

namespace plinova
{
// Keys are built by the same function here and in the folder summary. If the two differed, a file
// in use would not be found in the set and its folder would be offered for removal.
void ReferencedMediaPaths::add (const juce::String& path)
{
    if (path.isNotEmpty())
        paths.insert (canonicalisePathKey (path));
}

bool addSetFileCartPaths (const juce::File& setFile, ReferencedMediaPaths& referenced)
{
    if (! setFile.existsAsFile())
        return false;
    SQLiteDatabase db;
    if (! db.openReadOnly (setFile))
        return false;
    auto select = db.prepare ("SELECT file_path FROM carts WHERE file_path != '';");
    if (! select.isValid())
        return false;
    // Paths are held back until the query has run to its end, so a read that breaks off midway
    // adds nothing instead of part of a Set.
    std::vector<juce::String> found;
    while (select.step())
        found.push_back (select.columnText (0));
    // The loop ends on an error as well as after the last row; this check tells the two apart.
    if (select.failed())
        return false;
    for (const auto& path : found)
        referenced.add (path);
    return true;
}

juce::Array<juce::File> listFilesBelow (const juce::File& folder, bool followLinks)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*",
                                  followLinks ? juce::File::FollowSymlinks::noCycles : juce::File::FollowSymlinks::no);
}

int64_t sumFileBytes (const juce::Array<juce::File>& files)
{
    int64_t bytes = 0;
    for (const auto& file : files)
        bytes += file.getSize();
    return bytes;
}

StorageCleanupFolderSummary summariseStorageCleanupFolder (const juce::File& folder, const ReferencedMediaPaths& referenced)
{
    StorageCleanupFolderSummary summary;
    summary.folder = folder;
    const auto files = listFilesBelow (folder);
    summary.fileCount = files.size();
    summary.totalBytes = sumFileBytes (files);
    // Starts at the epoch, which is therefore the time reported for an empty folder.
    juce::Time newest (0);
    bool isReferenced = false;
    for (const auto& file : files)
    {
        newest = std::max (newest, file.getLastModificationTime());
        // One referenced file is enough to keep the whole folder, since cleanup deletes folders
        // and not single files. After the first hit no more keys are built, but the loop goes on
        // for the newest time.
        if (! isReferenced && referenced.paths.count (canonicalisePathKey (file.getFullPathName())) > 0)
            isReferenced = true;
    }
    summary.newestModified = newest.toISO8601 (true);
    if (files.isEmpty())
    {
        summary.state = StorageCleanupFolderSummary::safeToRemove;
        summary.reason = "Empty folder";
    }
    else if (isReferenced)
    {
        summary.state = StorageCleanupFolderSummary::kept;
        summary.reason = "At least one file is referenced by an active Set or the Library";
    }
    else
    {
        summary.state = StorageCleanupFolderSummary::safeToRemove;
        summary.reason = "No files reference these contents";
    }
    return summary;
}

std::vector<StorageCleanupFolderSummary> scanStorageCleanupFolders (const juce::File& importedMedia, const juce::File& byKey,
                                                                    const ReferencedMediaPaths& referenced)
{
    std::vector<StorageCleanupFolderSummary> rows;
    if (! importedMedia.isDirectory())
        return rows;
    const auto byKeyKey = canonicalisePathKey (byKey.getFullPathName());
    for (const auto& folder : importedMedia.findChildFiles (juce::File::findDirectories, false, "*",
                                                            juce::File::FollowSymlinks::noCycles))
    {
        if (canonicalisePathKey (folder.getFullPathName()) == byKeyKey)
            continue;
        auto summary = summariseStorageCleanupFolder (folder, referenced);
        // Only rows that would be offered for removal are changed. A kept row stays kept, because
        // a reference that was found holds whatever the unread Sets contain.
        if (summary.state == StorageCleanupFolderSummary::safeToRemove && referenced.setsListUnreadable)
        {
            summary.state = StorageCleanupFolderSummary::skipped;
            summary.reason = "The Sets list could not be read, so the media of its Sets is unknown";
        }
        rows.push_back (std::move (summary));
    }
    // Folders of equal size keep their listing order.
    std::stable_sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.totalBytes > b.totalBytes; });
    return rows;
}

StorageCleanupOutcome runStorageCleanupFolders (const std::vector<juce::File>& folders)
{
    StorageCleanupOutcome outcome;
    outcome.requested = (int32_t) folders.size();
    for (const auto& folder : folders)
    {
        // Measured before the deletion, as the files cannot be sized afterwards. Links are not
        // followed, so bytes that lie behind a link and stay on disk are not counted as freed.
        const auto bytes = sumFileBytes (listFilesBelow (folder, false));
        // A link is removed as a link; what it points at is never deleted.
        if (folder.deleteRecursively (false) && ! folder.exists())
        {
            // Counts a folder only when the deletion succeeded and the folder is really gone. One
            // that was deleted in part adds neither to the count nor to the bytes.
            ++outcome.removed;
            outcome.bytesReclaimed += bytes;
        }
    }
    return outcome;
}

namespace
{
    // printf's %g: six significant digits, no trailing zeros.
    juce::String generalNumber (double value)
    {
        char buffer[64];
        std::snprintf (buffer, sizeof (buffer), "%g", value);
        return buffer;
    }
} // namespace

// The size is shown without padding: 1572864 bytes read "1.5" and 2097152 bytes read "2", whereas
// the status text after the cleanup would show "2.0".
juce::String storageCleanupConfirmMessage (int32_t folderCount, int64_t bytes)
{
    return "Permanently remove " + juce::String (folderCount) + (folderCount == 1 ? " folder" : " folders")
           + " from disk?\n\nThis frees about " + generalNumber ((double) bytes / 1048576.0)
           + " MB.\n\nPlinova already confirmed none of the files are referenced by your Sets or Media Library. This cannot be undone.";
}

// Folders that could not be deleted appear as skipped: 5 requested and 3 removed give
// folders_skipped=2.
juce::String storageCleanupLogLine (const StorageCleanupOutcome& outcome)
{
    return "storage_cleanup.completed folders_removed=" + juce::String (outcome.removed)
           + " bytes_reclaimed=" + juce::String (outcome.bytesReclaimed)
           + " folders_skipped=" + juce::String (outcome.requested - outcome.removed);
}

// The plural follows the number requested, not the number removed, so one failed folder reads
// "Cleanup: 0/1 folder removed, 0.0 MB freed".
juce::String storageCleanupStatusText (const StorageCleanupOutcome& outcome)
{
    return "Cleanup: " + juce::String (outcome.removed) + "/" + juce::String (outcome.requested)
           + (outcome.requested == 1 ? " folder" : " folders") + " removed, "
           + juce::String ((double) outcome.bytesReclaimed / 1048576.0, 1) + " MB freed";
}
} // namespace plinova

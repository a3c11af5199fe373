/*
 * Keeps the library's folders, their member assets and the cue markers of assets, working directly
 * on the SQLite tables. An edit of a folder first checks that it is allowed, then runs one
 * statement, and sends a change message only after that has succeeded. Membership changes and the
 * saving of a marker take several statements and therefore run in an immediate transaction. Saving
 * or deleting a marker sends no change message.
 */
#include "library/MediaLibrary.h"
#include "library/MediaLibraryHelpers.h"

#include <cstdlib>

namespace plinova
{
namespace
{
    // An UPDATE or DELETE that matches no row is no error in SQLite, so rename, delete and
    // reposition use this query to find out beforehand that a folder is missing.
    const char* const folderExistsQuery = "SELECT 1 FROM library_folders WHERE id = ?1";
} // namespace

// The message is put together before the rollback, because a later call on the connection can
// replace SQLite's error text. It returns false so that a caller can return the result directly.
bool MediaLibrary::failAndRollBack (const juce::String& message)
{
    failWith (message + db_.lastErrorMessage());
    db_.rollback();
    return false;
}

std::vector<LibraryFolderRow> MediaLibrary::listLibraryFolders() const
{
    std::vector<LibraryFolderRow> rows;
    if (! db_.isOpen())
        return rows;
    // The left join keeps folders without members. COUNT over m.media_asset_id skips nulls, so
    // such a folder gets 0, where COUNT(*) would give 1. Folders that share a position are ordered
    // by name.
    auto select = db_.prepare ("SELECT f.id, f.parent_folder_id, f.folder_name, f.position,        COUNT(m.media_asset_id) AS member_count FROM library_folders f LEFT JOIN library_folder_members m ON m.library_folder_id = f.id GROUP BY f.id ORDER BY f.position ASC, f.folder_name COLLATE NOCASE ASC");
    while (select.step())
    {
        LibraryFolderRow row;
        row.id = select.columnText (0);
        row.parentFolderId = select.columnText (1);
        row.folderName = select.columnText (2);
        row.position = select.columnInt (3);
        row.memberCount = select.columnInt (4);
        rows.push_back (std::move (row));
    }
    return rows;
}

// Counts the top-level folders with this name, ignoring ASCII case, so "Jingles" and "jingles"
// clash. The folder ownId is left out of the count. A query that fails answers false, so a name is
// refused when it cannot be checked.
bool MediaLibrary::isLibraryFolderNameFree (const juce::String& trimmedName, const juce::String& ownId) const
{
    auto check = db_.prepare ("SELECT COUNT(*) FROM library_folders WHERE parent_folder_id = '' AND folder_name = ?1 COLLATE NOCASE AND id <> ?2");
    if (! check.isValid())
        return false;
    check.bindText (1, trimmedName);
    check.bindText (2, ownId);
    if (! check.step())
        return false;
    return check.columnInt (0) == 0;
}

juce::String MediaLibrary::createLibraryFolder (const juce::String& name)
{
    if (! db_.isOpen())
        return {};
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
    {
        failWith ("Library folder name is empty");
        return {};
    }
    if (! isLibraryFolderNameFree (trimmed, {}))
    {
        failWith ("A library folder named '" + trimmed + "' already exists");
        return {};
    }

    int32_t position = 0;
    {
        // A new folder goes to the end: positions 0, 1 and 4 give 5. With no folder yet MAX is
        // null, COALESCE makes it -1 and the result is 0.
        auto next = db_.prepare ("SELECT COALESCE(MAX(position), -1) + 1 FROM library_folders WHERE parent_folder_id = ''");
        if (next.step())
            position = next.columnInt (0);
    }

    const auto id = newLibraryFolderId();
    const auto now = nowIso();
    // Parameter ?4 fills both created_at and updated_at, so a new folder starts with the two
    // equal.
    auto insert = db_.prepare ("INSERT INTO library_folders (id, parent_folder_id, folder_name, position, created_at, updated_at) VALUES (?1, '', ?2, ?3, ?4, ?4)");
    insert.bindText (1, id);
    insert.bindText (2, trimmed);
    insert.bindInt (3, position);
    insert.bindText (4, now);
    // An INSERT yields no row, so the result of step() says nothing about success and failed() is
    // asked after it. The validity test comes first and keeps an unprepared statement from being
    // stepped. The other writes in these methods use the same pattern.
    if (! insert.isValid() || (insert.step(), insert.failed()))
    {
        failWith ("Library folder insert failed: " + db_.lastErrorMessage());
        return {};
    }
    sendChangeMessage();
    return id;
}

juce::String MediaLibrary::createUniqueLibraryFolder (const juce::String& baseName)
{
    if (! db_.isOpen())
        return {};
    auto base = baseName.trim();
    // createLibraryFolder refuses an empty name; here it gets a fallback, since the caller wants a
    // folder in any case.
    if (base.isEmpty())
        base = "Imported Folder";

    // Tries "Spots", then "Spots (1)" and so on up to "Spots (999)". createLibraryFolder checks
    // the chosen name once more before it inserts.
    for (int n = 0; n < 1000; ++n)
    {
        const auto candidate = n == 0 ? base : base + " (" + juce::String (n) + ")";
        if (isLibraryFolderNameFree (candidate, {}))
            return createLibraryFolder (candidate);
    }
    failWith ("Could not create a unique library folder named '" + base + "'");
    return {};
}

bool MediaLibrary::renameLibraryFolder (const juce::String& folderId, const juce::String& newName)
{
    // These two cases return without an error text, while the later refusals go through failWith.
    if (! db_.isOpen() || folderId.isEmpty())
        return false;
    if (! hasRowMatching (folderExistsQuery, folderId))
        return failWith ("No such library folder: " + folderId);
    const auto trimmed = newName.trim();
    if (trimmed.isEmpty())
        return failWith ("Library folder name is empty");
    // Passing the folder's own id lets it keep its name or change only the case, such as "news" to
    // "News".
    if (! isLibraryFolderNameFree (trimmed, folderId))
        return failWith ("A library folder named '" + trimmed + "' already exists");

    auto update = db_.prepare ("UPDATE library_folders SET folder_name = ?1, updated_at = ?2 WHERE id = ?3");
    update.bindText (1, trimmed);
    update.bindText (2, nowIso());
    update.bindText (3, folderId);
    if (! update.isValid() || (update.step(), update.failed()))
        return failWith ("Library folder rename failed: " + db_.lastErrorMessage());
    sendChangeMessage();
    return true;
}

bool MediaLibrary::deleteLibraryFolder (const juce::String& folderId)
{
    // A closed database, an empty id and an unknown folder all answer false, and no change message
    // goes out.
    if (! db_.isOpen() || folderId.isEmpty() || ! hasRowMatching (folderExistsQuery, folderId))
        return false;
    auto remove = db_.prepare ("DELETE FROM library_folders WHERE id = ?1");
    remove.bindText (1, folderId);
    if (! remove.isValid() || (remove.step(), remove.failed()))
        return false;
    sendChangeMessage();
    return true;
}

bool MediaLibrary::setLibraryFolderPosition (const juce::String& folderId, int32_t position)
{
    if (! db_.isOpen() || folderId.isEmpty() || ! hasRowMatching (folderExistsQuery, folderId))
        return false;
    // Only this row changes. Other folders are not shifted, so two may end up at the same
    // position, and listLibraryFolders then orders them by name.
    auto update = db_.prepare ("UPDATE library_folders SET position = ?1, updated_at = ?2 WHERE id = ?3");
    update.bindInt (1, position);
    update.bindText (2, nowIso());
    update.bindText (3, folderId);
    if (! update.isValid() || (update.step(), update.failed()))
        return false;
    sendChangeMessage();
    return true;
}

// A count that cannot be read comes back as 0, the same as an empty folder.
int32_t MediaLibrary::countLibraryFolderMembers (const juce::String& folderId) const
{
    auto count = db_.prepare ("SELECT COUNT(*) FROM library_folder_members WHERE library_folder_id = ?1");
    count.bindText (1, folderId);
    return count.step() ? count.columnInt (0) : 0;
}

// The frame of membership changes: one transaction over every id; rows that
// exist already (insert) or do not exist (delete), and rows the foreign keys
// refuse, are skipped. The answer is the change of the folder's member count.
int32_t MediaLibrary::changeLibraryFolderMembers (const char* sql, bool bindsTime, const juce::String& folderId,
                                                  const juce::StringArray& assetIds)
{
    if (! db_.isOpen() || folderId.isEmpty() || assetIds.isEmpty())
        return 0;
    // Taken before the transaction and compared with the count after the commit.
    const auto before = countLibraryFolderMembers (folderId);
    if (! db_.beginImmediate())
        return 0;
    {
        // The enclosing block destroys the statement before the commit below.
        auto statement = db_.prepare (sql);
        if (! statement.isValid())
        {
            db_.rollback();
            return 0;
        }
        const auto now = nowIso();
        for (const auto& assetId : assetIds)
        {
            if (assetId.isEmpty())
                continue;
            // The reset also clears an insert that was refused, so one bad id does not hinder the
            // next.
            statement.reset();
            statement.bindText (1, folderId);
            statement.bindText (2, assetId);
            // The DELETE has only two parameters; the INSERT takes the time as its third, for
            // added_at.
            if (bindsTime)
                statement.bindText (3, now);
            statement.step();
        }
    }
    if (! db_.commit())
    {
        db_.rollback();
        return 0;
    }
    // Adding 5 ids of which 2 are members already moves the count from 10 to 13 and gives 3. A
    // removal lowers the count, hence the absolute value.
    const auto changed = std::abs (countLibraryFolderMembers (folderId) - before);
    if (changed > 0)
        sendChangeMessage();
    return changed;
}

int32_t MediaLibrary::addAssetToLibraryFolder (const juce::String& folderId, const juce::StringArray& assetIds)
{
    // OR IGNORE passes over pairs that exist already, but in SQLite it does not cover foreign
    // keys. An unknown asset or folder makes the step fail instead, and the shared loop goes on to
    // the next id.
    return changeLibraryFolderMembers ("INSERT OR IGNORE INTO library_folder_members (library_folder_id, media_asset_id, added_at) VALUES (?1, ?2, ?3)", true,
                                       folderId, assetIds);
}

int32_t MediaLibrary::removeAssetFromLibraryFolder (const juce::String& folderId, const juce::StringArray& assetIds)
{
    return changeLibraryFolderMembers ("DELETE FROM library_folder_members WHERE library_folder_id = ?1 AND media_asset_id = ?2", false,
                                       folderId, assetIds);
}

juce::StringArray MediaLibrary::listLibraryFolderMembers (const juce::String& folderId) const
{
    juce::StringArray ids;
    if (! db_.isOpen() || folderId.isEmpty())
        return ids;
    // There is no ORDER BY, so callers cannot rely on the order of the ids.
    auto select = db_.prepare ("SELECT media_asset_id FROM library_folder_members WHERE library_folder_id = ?1");
    select.bindText (1, folderId);
    while (select.step())
        ids.add (select.columnText (0));
    return ids;
}

juce::StringArray MediaLibrary::listFoldersOfAsset (const juce::String& assetId) const
{
    juce::StringArray ids;
    if (! db_.isOpen() || assetId.isEmpty())
        return ids;
    auto select = db_.prepare ("SELECT library_folder_id FROM library_folder_members WHERE media_asset_id = ?1");
    select.bindText (1, assetId);
    while (select.step())
        ids.add (select.columnText (0));
    return ids;
}

std::vector<deck::DeckMarker> MediaLibrary::loadCueMarkers (const juce::String& assetId) const
{
    std::vector<deck::DeckMarker> markers;
    if (! db_.isOpen() || assetId.isEmpty())
        return markers;
    // Higher marker_type values come first, and within a type the slots ascend by hot_index.
    auto select = db_.prepare ("SELECT id, marker_type, position_seconds, hot_index, label, color FROM media_cue_markers WHERE media_asset_id = ?1 ORDER BY marker_type DESC, hot_index ASC");
    select.bindText (1, assetId);
    while (select.step())
    {
        deck::DeckMarker marker;
        marker.id = select.columnInt64 (0);
        marker.assetId = assetId;
        marker.type = select.columnInt (1);
        marker.positionSeconds = select.columnDouble (2);
        marker.hotIndex = select.columnInt (3);
        marker.label = select.columnText (4);
        // Read as 64 bits because a colour can exceed the signed 32-bit range: 0xFF00FF00 is
        // 4278255360. The cast brings back the same 32 bits that saveCueMarker widened.
        marker.colour = (uint32_t) select.columnInt64 (5);
        markers.push_back (std::move (marker));
    }
    return markers;
}

// Clearing the slot and inserting the new marker are one transaction: an
// insert that fails rolls the delete back, so the old marker stays.
bool MediaLibrary::saveCueMarker (deck::DeckMarker& marker)
{
    if (! db_.isOpen() || marker.assetId.isEmpty())
        return false;
    if (! db_.beginImmediate())
        return failWith ("begin txn failed: " + db_.lastErrorMessage());

    int64_t newId = 0;
    {
        // A slot is the asset, the type and the hot_index together, so a marker of another type
        // with the same index stays. An empty slot deletes nothing and is no error.
        auto clear = db_.prepare ("DELETE FROM media_cue_markers WHERE media_asset_id = ?1 AND marker_type = ?2 AND hot_index = ?3");
        clear.bindText (1, marker.assetId);
        clear.bindInt (2, marker.type);
        clear.bindInt (3, marker.hotIndex);
        if (! clear.isValid() || (clear.step(), clear.failed()))
            return failAndRollBack ("Cue marker clear failed: ");

        auto insert = db_.prepare ("INSERT INTO media_cue_markers   (media_asset_id, marker_type, position_seconds, hot_index, label, color, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert.bindText (1, marker.assetId);
        insert.bindInt (2, marker.type);
        insert.bindDouble (3, marker.positionSeconds);
        insert.bindInt (4, marker.hotIndex);
        insert.bindText (5, marker.label);
        insert.bindInt64 (6, (int64_t) marker.colour);
        insert.bindText (7, nowIso());
        if (! insert.isValid() || (insert.step(), insert.failed()))
            return failAndRollBack ("Cue marker insert failed: ");
        newId = db_.lastInsertRowId();
    }
    // An id of 0 or less counts as a failed insert; deleteCueMarker refuses such ids as well.
    if (newId <= 0)
        return failAndRollBack ("Cue marker insert failed: ");
    if (! db_.commit())
        return failAndRollBack ("Cue marker commit failed: ");
    // The id is handed out only after the commit, so a failed save leaves the caller's marker as
    // it was.
    marker.id = newId;
    return true;
}

bool MediaLibrary::deleteCueMarker (int64_t markerId)
{
    if (! db_.isOpen() || markerId <= 0)
        return false;
    auto remove = db_.prepare ("DELETE FROM media_cue_markers WHERE id = ?1");
    if (! remove.isValid())
        return false;
    remove.bindInt64 (1, markerId);
    remove.step();
    // True means that the statement ran, which is also the case when no marker had this id.
    return ! remove.failed();
}
} // namespace plinova

#include "backup/BackupBundlePackage.h"

#include "model/SQLiteDatabase.h"

namespace plinova
{
namespace
{
juce::File sidecarOf (const juce::File& database, const char* suffix)
{
    return juce::File (database.getFullPathName() + suffix);
}

// Only ever called on the copies this code made itself: no other connection uses them.
void deleteCopyAndSidecars (const juce::File& copy, bool withJournal)
{
    copy.deleteFile();
    sidecarOf (copy, "-wal").deleteFile();
    sidecarOf (copy, "-shm").deleteFile();
    if (withJournal)
        sidecarOf (copy, "-journal").deleteFile();
}

juce::String vacuumIntoStatement (const juce::File& target)
{
    return "VACUUM main INTO '" + target.getFullPathName().replace ("'", "''") + "';";
}

bool hasTable (SQLiteDatabase& db, const juce::String& name)
{
    auto statement = db.prepare ("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 LIMIT 1;");
    statement.bindText (1, name);
    return statement.step();
}

// The first trigger or view in a schema ("trigger \"name\""), empty when
// there is none or the schema cannot be read (the caller's checks report that).
juce::String firstForeignSchemaObject (SQLiteDatabase& db)
{
    auto statement = db.prepare ("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') LIMIT 1;");
    if (! statement.step())
        return {};
    auto name = statement.columnText (1).removeCharacters ("\r\n\t");
    if (name.length() > 64)
        name = name.substring (0, 64) + "...";
    return statement.columnText (0) + " \"" + name + "\"";
}

bool countOf (SQLiteDatabase& db, const char* sql, int& count)
{
    auto statement = db.prepare (sql);
    if (! statement.isValid() || ! statement.step())
        return false;
    count = statement.columnInt (0);
    return true;
}
} // namespace

bool BackupBundlePackage::copySetFileForBackup (const juce::File& setFile, const juce::File& target,
                                                juce::String& error)
{
    error.clear();
    deleteCopyAndSidecars (target, false);
    if (! target.getParentDirectory().createDirectory())
    {
        error = "Could not create backup Set staging folder: " + target.getParentDirectory().getFullPathName();
        return false;
    }

    SQLiteDatabase db;
    if (! db.openReadOnly (setFile))
    {
        error = "Could not open Set data for backup: " + setFile.getFileName();
        return false;
    }
    if (! db.exec (vacuumIntoStatement (target)))
    {
        error = "Could not copy Set data for backup: " + db.lastErrorMessage();
        deleteCopyAndSidecars (target, false);
        db.close();
        return false;
    }
    if (! db.close())
    {
        error = "Could not close Set data after backup copy: " + setFile.getFileName();
        deleteCopyAndSidecars (target, false);
        return false;
    }
    if (! target.existsAsFile())
    {
        error = "Backup Set staging copy was not created: " + target.getFileName();
        return false;
    }
    return true;
}

bool BackupBundlePackage::copyMediaDatabaseForBackup (const juce::File& mediaDatabase, const juce::File& target,
                                                      juce::String& error)
{
    error.clear();
    deleteCopyAndSidecars (target, true);
    if (! target.getParentDirectory().createDirectory())
    {
        error = "Could not create backup Media Library staging folder: "
                + target.getParentDirectory().getFullPathName();
        return false;
    }

    {
        SQLiteDatabase db;
        if (! db.openReadOnly (mediaDatabase))
        {
            error = "Could not open Media Library database for backup: " + mediaDatabase.getFullPathName();
            return false;
        }
        if (! db.exec (vacuumIntoStatement (target)))
        {
            error = "Could not copy Media Library database for backup: " + db.lastErrorMessage();
            deleteCopyAndSidecars (target, true);
            db.close();
            return false;
        }
        if (! db.close())
        {
            error = "Could not close Media Library database after backup copy.";
            deleteCopyAndSidecars (target, true);
            return false;
        }
    }

    juce::String reason;
    if (! validateMediaDatabaseFile (target, reason))
    {
        error = "Backup Media Library database copy is invalid: " + reason;
        deleteCopyAndSidecars (target, true);
        return false;
    }
    sidecarOf (target, "-wal").deleteFile();
    sidecarOf (target, "-shm").deleteFile();
    sidecarOf (target, "-journal").deleteFile();
    return true;
}

bool BackupBundlePackage::validateMediaDatabaseFile (const juce::File& file, juce::String& error)
{
    error.clear();
    if (! file.existsAsFile())
    {
        error = "media.db is missing.";
        return false;
    }
    // SQLite would take an empty file for an empty database; a copy is never empty.
    SQLiteDatabase db;
    if (file.getSize() == 0 || ! db.openVerified (file, true))
    {
        error = "media.db is not a readable SQLite database.";
        return false;
    }
    const bool tableFound = hasTable (db, "media_assets");
    if (! db.close())
    {
        error = "media.db could not be closed after validation.";
        return false;
    }
    if (! tableFound)
    {
        error = "media.db is missing the media_assets table.";
        return false;
    }
    return true;
}

bool BackupBundlePackage::validateSetDatabaseFile (const juce::File& file, juce::String& error)
{
    error.clear();
    if (! file.existsAsFile())
    {
        error = "Set database is missing.";
        return false;
    }
    SQLiteDatabase db;
    if (file.getSize() == 0 || ! db.openVerified (file, true))
    {
        error = "Set database is not a readable SQLite database.";
        return false;
    }
    bool allTables = true;
    for (const char* table : { "meta", "banks", "carts" })
        allTables = hasTable (db, table) && allTables;
    if (! db.close())
    {
        error = "Set database could not be closed after validation.";
        return false;
    }
    if (! allTables)
    {
        error = "Set database schema is missing required tables.";
        return false;
    }
    return true;
}

bool BackupBundlePackage::countSetCarts (const juce::File& setFile, int& cartCount, int& assignedCartCount)
{
    cartCount = 0;
    assignedCartCount = 0;
    SQLiteDatabase db;
    if (! db.openReadOnly (setFile))
        return false;
    const bool counted = countOf (db, "SELECT COUNT(*) FROM carts;", cartCount);
    const bool assignedCounted = countOf (db,
                                          "SELECT COUNT(*) FROM carts WHERE COALESCE(media_asset_id, '') <> ''"
                                          "    OR COALESCE(file_path, '') <> '';",
                                          assignedCartCount);
    return counted && assignedCounted;
}

bool BackupBundlePackage::checkSchemaHasOnlyTables (const juce::File& file, const juce::String& label,
                                                   juce::String& error)
{
    error.clear();
    SQLiteDatabase db;
    if (! db.openReadOnly (file))
    {
        error = label + " is not a readable SQLite database.";
        return false;
    }
    const auto found = firstForeignSchemaObject (db);
    db.close();
    if (found.isEmpty())
        return true;
    error = label + " holds a " + found + ", which Plinova never creates; it is not restored.";
    return false;
}
} // namespace plinova

/*
 * Makes standalone copies of SQLite databases for a backup and decides whether a database file may
 * be accepted. A copy is written by one SQL statement over a read-only connection, and a media
 * copy must then pass the media validation here before it counts as made. Validation has two
 * stages: a verified open against the program's schema for that kind of database, then a search
 * for the tables the kind requires. Copies and validations explain a failure through `error`, and
 * a copy that fails once writing has begun takes its target away again.
 */
#include "backup/BackupBundlePackage.h"

#include "library/MediaLibraryOwnSchema.h"
#include "model/SQLiteDatabase.h"
#include "model/SetFileSchema.h"

namespace plinova
{
namespace
{
// The suffix goes after the whole name, extension included, as SQLite names its side files:
// media.db gives media.db-wal.
juce::File sidecarOf (const juce::File& database, const char* suffix)
{
    return juce::File (database.getFullPathName() + suffix);
}

// Only ever called on the copies this code made itself: no other connection uses them.
void deleteCopyAndSidecars (const juce::File& copy, bool withJournal)
{
    // Deletion results are ignored here. A stale target that survives shows up later, because
    // VACUUM INTO refuses to write to a file that is not empty.
    copy.deleteFile();
    sidecarOf (copy, "-wal").deleteFile();
    sidecarOf (copy, "-shm").deleteFile();
    if (withJournal)
        sidecarOf (copy, "-journal").deleteFile();
}

// The path becomes an SQL text literal, so a quote in it is doubled or it would end the literal
// early: /tmp/Bob's.db becomes '/tmp/Bob''s.db'. VACUUM INTO reads through SQLite, so committed
// content still in the source's WAL reaches the copy, which copying the main file alone would
// miss.
juce::String vacuumIntoStatement (const juce::File& target)
{
    return "VACUUM main INTO '" + target.getFullPathName().replace ("'", "''") + "';";
}

// Asks the schema catalogue, so an empty table counts while a view of that name does not. The name
// is bound rather than spliced into the SQL.
bool hasTable (SQLiteDatabase& db, const juce::String& name)
{
    auto statement = db.prepare ("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 LIMIT 1;");
    statement.bindText (1, name);
    return statement.step();
}

// What a database a bundle brought must be: the program's schema of its kind
// (OwnSchema) with the tables named here, and the texts of each refusal.
struct BundledDatabaseKind
{
    const OwnSchema& own;
    const char* label;
    // An initializer_list does not own its elements. The array behind it lives as long as the
    // static object initialised with the braces; a kind copied from a temporary would be left
    // pointing at a dead array.
    std::initializer_list<const char*> requiredTables;
    const char* unreadable;
    const char* missingTables;
};

bool holdsTables (SQLiteDatabase& db, std::initializer_list<const char*> tables)
{
    bool all = true;
    // hasTable stands before the && so that the lookup still runs after a miss. An empty list
    // yields true.
    for (const char* table : tables)
        all = hasTable (db, table) && all;
    return all;
}

// The verified read-only open of a file a bundle brought, held against its
// kind's schema; on failure `error` says why. A file that lacks a table its
// kind must have is told so first, even when it also holds something the
// program does not make: it is not what it claims to be.
bool openBundledDatabase (SQLiteDatabase& db, const juce::File& file, const BundledDatabaseKind& kind,
                          juce::String& error)
{
    // Stays empty unless the verified open names something the schema does not have. The code
    // below tells the two sorts of refusal apart by this text alone.
    juce::String foreign;
    // SQLite would take an empty file for an empty database; a copy is never empty.
    if (file.getSize() > 0 && db.openVerified (file, true, kind.own, &foreign))
        return true;
    // A zero-byte file ends up here too: openVerified was not called for it, so nothing foreign
    // was named.
    if (foreign.isEmpty())
    {
        error = kind.unreadable;
        return false;
    }
    // A second connection, because the verified open on `db` has just failed and the tables must
    // still be looked up.
    SQLiteDatabase look;
    // If this plain open fails as well, lacksTables is false and the message names the foreign
    // object instead. A Set database with an unknown trigger and no carts table is reported as
    // missing tables.
    const bool lacksTables = look.openReadOnly (file) && ! holdsTables (look, kind.requiredTables);
    // The parentheses make a juce::String first; without them two plain C strings would be added,
    // which does not compile.
    error = lacksTables ? juce::String (kind.missingTables)
                        : kind.label + (" holds " + foreign + ", which Plinova never creates; it is not restored.");
    return false;
}

const BundledDatabaseKind& mediaDatabaseKind()
{
    static const BundledDatabaseKind kind { mediaLibrarySchema::own(), "media.db", { "media_assets" },
                                            "media.db is not a readable SQLite database.",
                                            "media.db is missing the media_assets table." };
    return kind;
}

const BundledDatabaseKind& setDatabaseKind()
{
    static const BundledDatabaseKind kind { SetFileSchema::own(), "Set database", { "meta", "banks", "carts" },
                                            "Set database is not a readable SQLite database.",
                                            "Set database schema is missing required tables." };
    return kind;
}

// A failed prepare or step leaves `count` as it was, so the caller sets its starting value.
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
    // The target must be gone before VACUUM INTO runs, and a side file left from an earlier copy
    // must not be paired with the new one.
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
        // The message is read before the connection is closed, while it still belongs to the
        // failed statement.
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
        // The inner scope ends this connection before the copy is opened again for validation.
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
    // Here the copy itself must stay, so deleteCopyAndSidecars cannot be used; just the side names
    // are cleared, leaving one file to pack.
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
    SQLiteDatabase db;
    if (! openBundledDatabase (db, file, mediaDatabaseKind(), error))
        return false;
    // openBundledDatabase looks for the tables only when it refuses a file, so an accepted one is
    // checked here. The answer is kept in a variable because the database is closed before it is
    // judged.
    const bool tableFound = holdsTables (db, mediaDatabaseKind().requiredTables);
    if (! db.close())
    {
        error = "media.db could not be closed after validation.";
        return false;
    }
    if (! tableFound)
    {
        error = mediaDatabaseKind().missingTables;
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
    if (! openBundledDatabase (db, file, setDatabaseKind(), error))
        return false;
    const bool allTables = holdsTables (db, setDatabaseKind().requiredTables);
    if (! db.close())
    {
        error = "Set database could not be closed after validation.";
        return false;
    }
    if (! allTables)
    {
        error = setDatabaseKind().missingTables;
        return false;
    }
    return true;
}

bool BackupBundlePackage::countSetCarts (const juce::File& setFile, int& cartCount, int& assignedCartCount)
{
    // Both results start at zero, so a file that cannot be opened leaves no old numbers behind.
    cartCount = 0;
    assignedCartCount = 0;
    SQLiteDatabase db;
    if (! db.openReadOnly (setFile))
        return false;
    const bool counted = countOf (db, "SELECT COUNT(*) FROM carts;", cartCount);
    // Set files older than version 11 bind their pads by path alone: they
    // have no media_asset_id column until they are opened for writing.
    bool hasAssetIds = false;
    {
        auto column = db.prepare ("SELECT 1 FROM pragma_table_info('carts') WHERE name = 'media_asset_id';");
        hasAssetIds = column.step();
    }
    // COALESCE treats NULL like an empty text. Of three carts, one with an asset id, one with just
    // a path and one with neither, the first query counts 2; the path-only query counts 1. Naming
    // media_asset_id in a table without it would fail the whole statement.
    const bool assignedCounted = countOf (db,
                                          hasAssetIds ? "SELECT COUNT(*) FROM carts WHERE COALESCE(media_asset_id, '') <> ''"
                                                        "    OR COALESCE(file_path, '') <> '';"
                                                      : "SELECT COUNT(*) FROM carts WHERE COALESCE(file_path, '') <> '';",
                                          assignedCartCount);
    // False means that at least one count failed; cartCount may already hold a valid number by
    // then.
    return counted && assignedCounted;
}
} // namespace plinova

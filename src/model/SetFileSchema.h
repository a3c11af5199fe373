#pragma once

#include "model/OwnSchema.h"
#include "model/SQLiteDatabase.h"

#include <juce_core/juce_core.h>

#include <span>

namespace plinova
{
// The schema of a Set file (.plinova) and its migration from every older
// version to the current one. A file of the current schema carries
// PRAGMA user_version = 17 and the meta row schema_version = "17".
class SetFileSchema
{
public:
    static constexpr int currentVersion = 17;

    enum class MigrationResult
    {
        ok,            // the file is at the current version
        failed,        // the schema script failed, or an upgrade could not be written
        newerVersion   // the file was written by a newer program; left untouched
    };

    // Runs the schema script and brings the file up to the current version.
    // A file stamped with a higher version is not touched at all.
    // All in one transaction: on failure nothing is changed and `error` holds
    // the failing statement's own error.
    static MigrationResult migrate (SQLiteDatabase& db, juce::String& error);

    // The version in the meta row: leading digits of its value, 0 when there
    // is no row (or no meta table).
    static int readStoredVersion (SQLiteDatabase& db);
    // PRAGMA user_version; 0 when it cannot be read.
    static int readUserVersion (SQLiteDatabase& db);

    // True when the file holds a table a Set file of any version has (banks,
    // sets or meta); an empty file or another program's database does not.
    static bool holdsSetTables (SQLiteDatabase& db);
    // True when the file holds tables, none of them a Set's: it belongs to
    // another program.
    static bool holdsOnlyOtherTables (SQLiteDatabase& db);
    // True when a Set file of this version or an older one has lost its table
    // of Banks while its pads or its Set row remain: the schema script would
    // add an empty table, and the pads would name Banks no longer there.
    static bool hasLostItsBanksTable (SQLiteDatabase& db);

    // The script every read-write open runs (CREATE ... IF NOT EXISTS).
    static const char* schemaScript() noexcept;
    // The migrations' "ALTER TABLE ... ADD COLUMN" statements, in the order
    // the columns were introduced.
    static std::span<const char* const> addedColumnStatements() noexcept;

    // What that script makes: the rule a Set file from outside is held
    // against (every older version holds a part of it).
    static const OwnSchema& own();

private:
    // "table.column" for every column of the tables that gained columns.
    static juce::StringArray existingColumns (SQLiteDatabase& db);
    // At the current version with every table, index and column in place.
    static bool isUpToDate (SQLiteDatabase& db);
    static bool run (SQLiteDatabase& db, const juce::String& sql, juce::String& error);
    static bool addMissingColumns (SQLiteDatabase& db, juce::String& error);
    static bool applyVersionSteps (SQLiteDatabase& db, int storedVersion, juce::String& error);
};
} // namespace plinova

#include "model/SetFileRowSizes.h"

#include "model/OwnSchema.h"
#include "model/SQLiteDatabase.h"
#include "model/SetFileRows.h"
#include "model/SetFileSchema.h"
#include "model/SetFingerprint.h"
#include "platform/OpenedFileInputStream.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>

namespace plinova::setFileRowSizes
{
namespace
{
    // The bytes of a record as SQLite builds it (OP_MakeRecord).
    struct RecordBytes
    {
        int64_t types = 0; // the header's varints of the columns' types
        int64_t values = 0;
    };

    int varintBytes (int64_t n)
    {
        int bytes = 1;
        while (bytes < 9 && n >= ((int64_t) 1 << (7 * bytes)))
            ++bytes;
        return bytes;
    }

    // The whole record: the header starts with its own size as a varint.
    int64_t recordBytesOf (const RecordBytes& record)
    {
        auto header = record.types;
        if (header <= 126)
        {
            header += 1;
        }
        else
        {
            const auto sizeBytes = varintBytes (header);
            header += sizeBytes;
            if (sizeBytes < varintBytes (header))
                ++header;
        }
        return header + record.values;
    }

    // SQL: the bytes of the varint of the non-negative number `n`, as far as
    // a value's length takes it.
    juce::String varintBytesSql (const juce::String& n)
    {
        return "(CASE WHEN " + n + " < 128 THEN 1 WHEN " + n + " < 16384 THEN 2 WHEN " + n + " < 2097152 THEN 3 WHEN " + n
               + " < 268435456 THEN 4 ELSE 5 END)";
    }

    // SQL: the bytes an integer `i` takes in a record; 0 and 1 take none
    // where the file's format allows it.
    juce::String integerBytesSql (const juce::String& i, bool smallIntegersFree)
    {
        return "(CASE " + (smallIntegersFree ? "WHEN " + i + " IN (0, 1) THEN 0 " : juce::String()) + "WHEN " + i
               + " BETWEEN -128 AND 127 THEN 1 WHEN " + i + " BETWEEN -32768 AND 32767 THEN 2 WHEN " + i
               + " BETWEEN -8388608 AND 8388607 THEN 3 WHEN " + i + " BETWEEN -2147483648 AND 2147483647 THEN 4 WHEN " + i
               + " BETWEEN -140737488355328 AND 140737488355327 THEN 6 ELSE 8 END)";
    }

    struct RecordSql
    {
        juce::String types, values;
    };

    // SQL: what the value of the expression `v` takes in a record as a
    // column of `affinity` stores it. A column of numeric affinity stores a
    // real without a fraction as an integer.
    RecordSql recordSqlOf (const juce::String& v, const juce::String& affinity, bool smallIntegersFree)
    {
        const auto length = "length(CAST(" + v + " AS BLOB))";
        const auto real = affinity == "TEXT" || affinity == "BLOB"
                              ? juce::String ("8")
                              : "(CASE WHEN " + v + " = CAST(" + v + " AS INTEGER) AND abs(" + v + ") < 9.2e18 THEN "
                                    + integerBytesSql ("CAST(" + v + " AS INTEGER)", smallIntegersFree) + " ELSE 8 END)";
        return { "(CASE typeof(" + v + ") WHEN 'text' THEN " + varintBytesSql ("2 * " + length + " + 13")
                     + " WHEN 'blob' THEN " + varintBytesSql ("2 * " + length + " + 12") + " ELSE 1 END)",
                 "(CASE typeof(" + v + ") WHEN 'integer' THEN " + integerBytesSql (v, smallIntegersFree) + " WHEN 'real' THEN "
                     + real + " WHEN 'null' THEN 0 ELSE " + length + " END)" };
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name.replace ("\"", "\"\"") + "\"";
    }

    // The bytes of a stored value, for naming the largest one of a row.
    juce::String storedBytesSql (const juce::String& column)
    {
        const auto v = quoted (column);
        return "(CASE WHEN typeof(" + v + ") IN ('text', 'blob') THEN length(CAST(" + v + " AS BLOB)) ELSE 0 END)";
    }

    // The columns named between `from` and `to` in one of the program's own
    // statements.
    juce::StringArray columnsBetween (const juce::String& sql, const char* from, const char* to)
    {
        juce::StringArray columns;
        columns.addTokens (sql.fromFirstOccurrenceOf (from, false, false).upToFirstOccurrenceOf (to, false, false), ",", {});
        columns.trim();
        columns.removeEmptyStrings();
        return columns;
    }

    struct Column
    {
        juce::String name, affinity;
        juce::String value;       // SQL of the value the file holds (the migration's default where it lacks the column)
        juce::String fileDefault; // dflt_value of a column of the file
        bool inFile = false, rowid = false;
    };

    // The columns the migration's ALTER TABLE statements add, by table:
    // "ALTER TABLE <table> ADD COLUMN <name> <type> ... [DEFAULT <value>];".
    const std::multimap<juce::String, Column>& addedColumns()
    {
        static const auto columns = [] {
            std::multimap<juce::String, Column> added;
            for (const char* statement : SetFileSchema::addedColumnStatements())
            {
                juce::StringArray words;
                words.addTokens (juce::String (statement).upToLastOccurrenceOf (";", false, false), " ", {});
                words.removeEmptyStrings();
                jassert (words.size() >= 7);
                const auto defaultAt = words.indexOf ("DEFAULT");
                added.insert ({ words[2].toLowerCase(),
                                { words[5], OwnSchema::affinityOf (words[6]),
                                  defaultAt > 0 && defaultAt + 1 < words.size() ? words[defaultAt + 1] : juce::String ("NULL"),
                                  {}, false, false } });
            }
            return added;
        }();
        return columns;
    }

    const Column* find (const std::vector<Column>& columns, const juce::String& name)
    {
        for (const auto& column : columns)
            if (column.name.equalsIgnoreCase (name))
                return &column;
        return nullptr;
    }

    // A table's columns once the migration has run: the file's, then those its
    // ALTER TABLE statements add, with the value each one gives.
    std::vector<Column> columnsAfterMigration (SQLiteDatabase& db, const juce::String& table)
    {
        std::vector<Column> columns;
        int keyColumns = 0;
        {
            auto list = db.prepare ("SELECT name, type, dflt_value, pk FROM pragma_table_xinfo(?1, 'main');");
            list.bindText (1, table);
            while (list.step())
            {
                const auto name = list.columnText (0);
                const bool key = list.columnInt (3) > 0;
                keyColumns += key ? 1 : 0;
                columns.push_back ({ name, OwnSchema::affinityOf (list.columnText (1)), quoted (name), list.columnText (2), true,
                                     key && list.columnText (1).equalsIgnoreCase ("INTEGER") });
            }
        }
        if (columns.empty())
            return columns;
        // An INTEGER PRIMARY KEY is the row's rowid, which the record leaves
        // out (NULL in its place), unless SQLite made an index for it (DESC).
        {
            auto index = db.prepare ("SELECT count(*) FROM pragma_index_list(?1, 'main') WHERE origin = 'pk';");
            index.bindText (1, table);
            const bool rowidKey = keyColumns == 1 && index.step() && index.columnInt (0) == 0;
            for (auto& column : columns)
                column.rowid = column.rowid && rowidKey;
        }
        const auto [first, last] = addedColumns().equal_range (table);
        for (auto added = first; added != last; ++added)
            if (find (columns, added->second.name) == nullptr)
                columns.push_back (added->second);
        return columns;
    }

    struct Limit
    {
        int64_t bytes;
        bool smallIntegersFree;
    };

    // SQL: true for a row whose values could come near the limit once
    // written. The stored bytes of its texts count `textFactor` times; no
    // other value, header byte, stamp or DEFAULT takes 256 bytes.
    juce::String nearTheLimitSql (const std::vector<Column>& columns, int textFactor, int64_t more, const Limit& limit)
    {
        juce::StringArray stored;
        for (const auto& column : columns)
            if (column.inFile)
                stored.add (storedBytesSql (column.name));
        return juce::String (textFactor) + " * (" + (stored.isEmpty() ? juce::String ("0") : stored.joinIntoString (" + "))
               + ") + " + juce::String (256 * (int64_t) columns.size() + more) + " > " + juce::String (limit.bytes);
    }

    // What a refusal says of a row: its largest stored value, read from
    // `row` at `firstLength` onwards in the order of `named`.
    juce::String largestValueOf (const SQLiteStatement& row, int firstLength, const juce::StringArray& named,
                                 const juce::String& table, int64_t recordBytes)
    {
        int largest = -1;
        int64_t largestBytes = 0;
        for (int i = 0; i < named.size(); ++i)
        {
            const auto bytes = row.columnInt64 (firstLength + i);
            if (bytes > largestBytes)
            {
                largest = i;
                largestBytes = bytes;
            }
        }
        if (largest < 0)
            return "a row of " + juce::String (recordBytes) + " bytes in table \"" + table + "\"";
        return "a value of " + juce::String (largestBytes) + " bytes in column \"" + named[largest] + "\" of table \"" + table
               + "\"";
    }

    // The refusal of a table whose query failed on a value larger than any
    // connection reads; empty for any other failure (the load reports it).
    juce::String failureOf (const SQLiteStatement& rows, const juce::String& table, const Limit& limit)
    {
        if (rows.failed() && (rows.lastResult() & 0xff) == SQLITE_TOOBIG)
            return "a value of more than " + juce::String (limit.bytes) + " bytes in table \"" + table + "\"";
        return {};
    }

    // A table the save empties and writes anew (Banks and carts): each row
    // is read by the load's own query and reader, and `bindRow` binds it as
    // the save does into a statement that counts the bytes of the bound
    // values. Columns the insert does not name take their DEFAULT.
    juce::String checkInsertedRows (SQLiteDatabase& db, const juce::String& table, const char* readerQuery,
                                    const char* insert, const Limit& limit,
                                    const std::function<void (const SQLiteStatement&, SQLiteStatement&)>& bindRow)
    {
        const auto columns = columnsAfterMigration (db, table);
        if (columns.empty() || ! columns.front().inFile)
            return {};
        const auto insertColumns = columnsBetween (insert, "(", ")");

        RecordBytes unnamed;
        for (const auto& column : columns)
        {
            if (insertColumns.contains (column.name, true))
                continue;
            // At most the DEFAULT's own text (at most 64 characters, the
            // schema rule holds) in either encoding, or a number.
            const auto text = column.inFile ? column.fileDefault : column.value;
            const bool none = text.isEmpty() || text.equalsIgnoreCase ("NULL");
            unnamed.types += none ? 1 : 2;
            unnamed.values += none ? 0 : juce::jmax ((int64_t) 8, 2 * (int64_t) text.getNumBytesAsUTF8());
        }

        juce::StringArray select, named;
        for (const auto& name : columnsBetween (readerQuery, "SELECT ", " FROM "))
        {
            const auto* column = find (columns, name);
            select.add (column != nullptr ? column->value : juce::String ("NULL"));
        }
        const auto firstLength = select.size();
        for (const auto& column : columns)
        {
            if (column.inFile && insertColumns.contains (column.name, true))
            {
                select.add (storedBytesSql (column.name));
                named.add (column.name);
            }
        }
        // A read never makes a text more than four times its bytes: no
        // character takes more than four in UTF-8.
        auto rows = db.prepare ("SELECT " + select.joinIntoString (", ") + " FROM " + quoted (table) + " WHERE "
                                + nearTheLimitSql (columns, 4, unnamed.types + unnamed.values, limit) + ";");
        if (! rows.isValid())
            return {};

        SQLiteStatement count;
        while (rows.step())
        {
            // A value past the limit cannot even be bound; it fails the save alike.
            for (int i = 0; i < named.size(); ++i)
                if (rows.columnInt64 (firstLength + i) > limit.bytes)
                    return largestValueOf (rows, firstLength, named, table, 0);

            if (! count.isValid())
            {
                juce::StringArray types, values;
                for (int i = 0; i < insertColumns.size(); ++i)
                {
                    const auto* column = find (columns, insertColumns[i]);
                    if (column == nullptr || column->rowid)
                    {
                        types.add ("1");
                        continue;
                    }
                    const auto sql = recordSqlOf ("?" + juce::String (i + 1), column->affinity, limit.smallIntegersFree);
                    types.add (sql.types);
                    values.add (sql.values);
                }
                count = db.prepare ("SELECT " + types.joinIntoString (" + ") + ", "
                                    + (values.isEmpty() ? juce::String ("0") : values.joinIntoString (" + ")) + ";");
                if (! count.isValid())
                    return {};
            }
            count.reset();
            bindRow (rows, count);
            if (! count.step())
                return {};
            const auto bytes = recordBytesOf ({ unnamed.types + count.columnInt64 (0), unnamed.values + count.columnInt64 (1) });
            if (bytes > limit.bytes)
                return largestValueOf (rows, firstLength, named, table, bytes);
        }
        return failureOf (rows, table, limit);
    }

    // A row the save updates in place (the Set's own rows): its stored values,
    // those the save writes put in place of theirs (`written`, SQL by column).
    juce::String checkUpdatedRows (SQLiteDatabase& db, const juce::String& table, const juce::String& where,
                                   const std::map<juce::String, juce::String>& written, const Limit& limit)
    {
        const auto columns = columnsAfterMigration (db, table);
        if (columns.empty() || ! columns.front().inFile)
            return {};
        {
            auto near = db.prepare ("SELECT 1 FROM " + quoted (table) + " WHERE " + where + " AND "
                                    + nearTheLimitSql (columns, 1, 0, limit) + ";");
            if (! near.step())
                return failureOf (near, table, limit);
        }

        juce::StringArray types, values, select, named;
        for (const auto& column : columns)
        {
            if (column.rowid)
            {
                types.add ("1");
                continue;
            }
            const auto replaced = written.find (column.name.toLowerCase());
            const auto sql = recordSqlOf (replaced != written.end() ? replaced->second : column.value, column.affinity,
                                          limit.smallIntegersFree);
            types.add (sql.types);
            values.add (sql.values);
        }
        select.add (types.joinIntoString (" + "));
        select.add (values.isEmpty() ? juce::String ("0") : values.joinIntoString (" + "));
        for (const auto& column : columns)
        {
            if (column.inFile && written.count (column.name.toLowerCase()) == 0)
            {
                select.add (storedBytesSql (column.name));
                named.add (column.name);
            }
        }
        auto rows = db.prepare ("SELECT " + select.joinIntoString (", ") + " FROM " + quoted (table) + " WHERE " + where + ";");
        if (! rows.isValid())
            return {};
        while (rows.step())
        {
            const auto bytes = recordBytesOf ({ rows.columnInt64 (0), rows.columnInt64 (1) });
            if (bytes > limit.bytes)
                return largestValueOf (rows, 2, named, table, bytes);
        }
        return failureOf (rows, table, limit);
    }

    // SQLite's schema format 4 (every SQLite since 3.3.0 writes it) stores 0
    // and 1 in no byte of a record; the header's byte 44 says which.
    bool storesSmallIntegersFree (const juce::File& file)
    {
        OpenedFileInputStream in (file);
        return in.openedOk() && in.setPosition (44) && (uint32_t) in.readIntBigEndian() >= 4;
    }

    juce::String textOfLength (int bytes)
    {
        return juce::String::repeatedString ("0", bytes);
    }

    juce::String literal (const juce::String& text)
    {
        return "'" + text.replace ("'", "''") + "'";
    }
} // namespace

juce::String unsaveableRowIn (SQLiteDatabase& db, const juce::File& file)
{
    const Limit limit { sqlite3_limit (db.handle(), SQLITE_LIMIT_LENGTH, -1), storesSmallIntegersFree (file) };

    // What the save stamps (SQLiteSetStore::stampIdentity): a stable id where
    // there is none (a dashed UUID), fingerprints (a prefix and a SHA-256 in
    // hex) and the time of the save, and SQLite's datetime('now').
    const auto now = juce::Time::getCurrentTime().toISO8601 (true);
    const auto stableId = juce::Uuid().toDashedString();
    const auto sha256Hex = textOfLength (64);
    const auto sqliteNow = textOfLength (19); // YYYY-MM-DD HH:MM:SS

    // The Set's row, its cue pad defaults and its settings, for the Set 'main'.
    const auto setId = literal ("main");
    const auto keptOrStamped = [] (const char* column, const juce::String& stamp) {
        return "(CASE WHEN coalesce(" + quoted (column) + ", '') = '' THEN " + literal (stamp) + " ELSE " + quoted (column)
               + " END)";
    };
    if (auto row = checkUpdatedRows (db, "sets", "id = " + setId,
                                     { { "updated_at", literal (sqliteNow) },
                                       { "stable_set_id", keptOrStamped ("stable_set_id", stableId) },
                                       { "content_fingerprint", literal (setFingerprint::contentPrefix + sha256Hex) },
                                       { "source_package_id", "coalesce(\"source_package_id\", '')" },
                                       { "last_fingerprinted_at", literal (now) } },
                                     limit);
        row.isNotEmpty())
        return row;
    // The defaults are written as their texts, 'restart' the longest of them.
    if (auto row = checkUpdatedRows (db, "set_settings", "set_id = " + setId,
                                     { { "default_cart_play_mode", literal ("restart") },
                                       { "default_cart_behavior", literal ("restart") },
                                       { "default_cart_concurrency", literal ("restart") },
                                       { "updated_at", literal (sqliteNow) } },
                                     limit);
        row.isNotEmpty())
        return row;
    // The save writes the custom layout as it read it and a number or a flag
    // under its other keys, at most "-2147483648".
    if (auto row = checkUpdatedRows (db, "set_settings_kv", "set_id = " + setId,
                                     { { "value", "(CASE WHEN length(CAST(\"value\" AS BLOB)) < 11 THEN '-2147483648'"
                                                  " ELSE \"value\" END)" } },
                                     limit);
        row.isNotEmpty())
        return row;

    if (auto row = checkInsertedRows (db, "banks", SetFileRows::banksQuery, SetFileRows::bankInsert, limit,
                                      [&] (const SQLiteStatement& stored, SQLiteStatement& count) {
                                          auto bank = SetFileRows::readBank (stored);
                                          if (bank.stableBankId.isEmpty())
                                              bank.stableBankId = stableId;
                                          bank.bankFingerprint = setFingerprint::bankPrefix + sha256Hex;
                                          bank.lastFingerprintedAt = now;
                                          SetFileRows::bindBank (count, bank);
                                      });
        row.isNotEmpty())
        return row;
    return checkInsertedRows (db, "carts", SetFileRows::cartsQuery, SetFileRows::cartInsert, limit,
                              [] (const SQLiteStatement& stored, SQLiteStatement& count) {
                                  SetFileRows::bindCart (count, SetFileRows::readCart (stored));
                              });
}
} // namespace plinova::setFileRowSizes

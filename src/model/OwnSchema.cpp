#include "model/OwnSchema.h"

#include "model/SQLiteDatabase.h"
#include "platform/Utf8Text.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <vector>

namespace plinova
{
namespace
{
    struct SchemaEntry
    {
        juce::String type, name, table, sql;
        // False when a name or the definition is not well-formed UTF-8: SQLite
        // takes any bytes in a quoted name. `name` then shows its bytes
        // outside printable ASCII as "?".
        bool isText = true;
    };

    // A text of sqlite_master by its bytes, or nothing when they are not UTF-8.
    std::optional<juce::String> schemaTextOf (const SQLiteStatement& rows, int column)
    {
        const auto bytes = rows.columnBlob (column);
        return textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    // The first bytes of a name that is not UTF-8, as far as a refusal shows it.
    juce::String printableStartOf (const juce::MemoryBlock& bytes)
    {
        juce::String shown;
        for (size_t i = 0; i < bytes.getSize() && i <= 64; ++i)
        {
            const auto c = (unsigned char) bytes[i];
            shown += (c >= 0x20 && c < 0x7f) ? (juce::juce_wchar) c : (juce::juce_wchar) '?';
        }
        return shown;
    }

    // Every row of sqlite_master; false when the schema cannot be read.
    bool readSchemaEntries (SQLiteDatabase& db, std::vector<SchemaEntry>& entries)
    {
        auto rows = db.prepare ("SELECT type, CAST(name AS BLOB), CAST(tbl_name AS BLOB), CAST(sql AS BLOB)"
                                " FROM sqlite_master;");
        if (! rows.isValid())
            return false;
        while (rows.step())
        {
            const auto name = schemaTextOf (rows, 1), table = schemaTextOf (rows, 2), sql = schemaTextOf (rows, 3);
            entries.push_back ({ rows.columnText (0), name ? *name : printableStartOf (rows.columnBlob (1)),
                                 table.value_or (juce::String()), sql.value_or (juce::String()),
                                 name && table && sql });
        }
        return ! rows.failed();
    }

    // A name as a refusal shows it: quoted, one line, at most 64 characters.
    juce::String shownName (const juce::String& name)
    {
        auto shown = name.removeCharacters ("\r\n\t");
        if (shown.length() > 64)
            shown = shown.substring (0, 64) + "...";
        return "\"" + shown + "\"";
    }

    // The words of an SQL text outside its string literals and comments; a
    // quoted name counts as a word of its own (unquoted), so that a column
    // named "check" is not taken for the keyword. The text is well-formed
    // UTF-8 (the rule refuses a definition that is not), and a word ends only
    // at an ASCII byte, so every word is too.
    struct SqlWord
    {
        juce::String text;
        bool bare;
    };

    std::vector<SqlWord> sqlWordsOf (const juce::String& sql)
    {
        std::vector<SqlWord> words;
        const std::string text = sql.toStdString();
        const size_t n = text.size();
        const auto isWordByte = [] (unsigned char c) {
            return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'
                   || c == '$';
        };
        size_t i = 0;
        while (i < n)
        {
            const auto c = (unsigned char) text[i];
            if (c == '\'' || c == '"' || c == '`' || c == '[')
            {
                const char close = c == '[' ? ']' : (char) c;
                std::string inner;
                ++i;
                while (i < n)
                {
                    if (text[i] == close)
                    {
                        if (close != ']' && i + 1 < n && text[i + 1] == close)
                        {
                            inner += close;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    inner += text[i++];
                }
                if (c != '\'')
                    words.push_back ({ textFromUtf8 (inner.data(), inner.size()).value_or (juce::String()), false });
            }
            else if (c == '-' && i + 1 < n && text[i + 1] == '-')
            {
                while (i < n && text[i] != '\n')
                    ++i;
            }
            else if (c == '/' && i + 1 < n && text[i + 1] == '*')
            {
                const auto end = text.find ("*/", i + 2);
                i = end == std::string::npos ? n : end + 2;
            }
            else if (isWordByte (c))
            {
                const size_t start = i;
                while (i < n && isWordByte ((unsigned char) text[i]))
                    ++i;
                words.push_back ({ textFromUtf8 (text.data() + start, i - start).value_or (juce::String()), true });
            }
            else
            {
                ++i;
            }
        }
        return words;
    }

    // Whether a CREATE TABLE text holds a CHECK constraint (`found`), and the
    // name of the first one when it was given one.
    juce::String checkConstraintIn (const juce::String& createTable, bool& found)
    {
        const auto words = sqlWordsOf (createTable);
        for (size_t i = 0; i < words.size(); ++i)
        {
            if (! words[i].bare || ! words[i].text.equalsIgnoreCase ("CHECK"))
                continue;
            found = true;
            if (i >= 2 && words[i - 2].bare && words[i - 2].text.equalsIgnoreCase ("CONSTRAINT"))
                return words[i - 1].text;
            return {};
        }
        found = false;
        return {};
    }

    bool isQuoted (const juce::String& text, juce::juce_wchar quote)
    {
        if (text.length() < 2 || text[0] != quote || text.getLastCharacter() != quote)
            return false;
        const auto inner = text.substring (1, text.length() - 1);
        for (int i = 0; i < inner.length(); ++i)
            if (inner[i] == quote && (++i >= inner.length() || inner[i] != quote))
                return false;
        return true;
    }

    // A DEFAULT as PRAGMA table_xinfo gives it (the text of the clause, without
    // the parentheses of an expression): plain when it is one value that
    // computes nothing, a number, a quoted text or blob, a name (taken as
    // text), NULL, TRUE, FALSE or a CURRENT_ keyword.
    bool isPlainDefault (const juce::String& stored)
    {
        const auto text = stored.trim();
        if (text.isEmpty())
            return true;
        if (text.length() > OwnSchema::maxDefaultLength)
            return false;
        for (const char* keyword : { "NULL", "TRUE", "FALSE", "CURRENT_TIME", "CURRENT_DATE", "CURRENT_TIMESTAMP" })
            if (text.equalsIgnoreCase (keyword))
                return true;

        auto number = text;
        if (number.startsWithChar ('+') || number.startsWithChar ('-'))
            number = number.substring (1).trimStart();
        if (number.startsWithIgnoreCase ("0x"))
            return number.length() > 2 && number.substring (2).containsOnly ("0123456789abcdefABCDEF");
        if (number.containsAnyOf ("0123456789") && number.containsOnly ("0123456789.eE+-"))
            return true;

        if (isQuoted (text, '\'') || isQuoted (text, '"'))
            return true;
        if ((text.startsWithChar ('x') || text.startsWithChar ('X')) && isQuoted (text.substring (1), '\''))
            return text.substring (2, text.length() - 1).containsOnly ("0123456789abcdefABCDEF");
        return ! juce::CharacterFunctions::isDigit (text[0])
               && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    // The columns of a table as far as the rule cares; false when they cannot be read.
    struct ColumnFacts
    {
        juce::String name, defaultText;
        int hidden;
    };

    bool readColumns (SQLiteDatabase& db, const juce::String& table, std::vector<ColumnFacts>& columns)
    {
        auto rows = db.prepare ("SELECT name, dflt_value, hidden FROM pragma_table_xinfo(?1, 'main');");
        if (! rows.isValid())
            return false;
        rows.bindText (1, table);
        while (rows.step())
            columns.push_back ({ rows.columnText (0), rows.columnText (1), rows.columnInt (2) });
        return ! rows.failed() && ! columns.empty();
    }

    // An index's columns by their names, never by their positions: a
    // migration appends columns, so one column sits at another position in a
    // file first made by an older version. A rowid shows as "(rowid)", an
    // expression as "(expression)".
    juce::String indexColumnsOf (SQLiteDatabase& db, const juce::String& index, juce::StringArray* keyNames = nullptr)
    {
        auto columns = db.prepare ("SELECT cid, name, \"desc\", coll, \"key\" FROM pragma_index_xinfo(?1, 'main') ORDER BY seqno;");
        columns.bindText (1, index);
        juce::StringArray parts;
        while (columns.step())
        {
            const auto cid = columns.columnInt (0);
            const auto name = cid == -1 ? juce::String ("(rowid)")
                                        : cid == -2 ? juce::String ("(expression)") : columns.columnText (1).toLowerCase();
            parts.add (name + (columns.columnInt (2) != 0 ? " DESC " : " ASC ") + columns.columnText (3).toUpperCase()
                       + (columns.columnInt (4) != 0 ? " key" : ""));
            if (keyNames != nullptr && columns.columnInt (4) != 0)
                keyNames->add (name);
        }
        return columns.failed() || parts.isEmpty() ? juce::String() : parts.joinIntoString (", ");
    }

    // What makes an index what it is: its table, whether it is unique or
    // partial, and its columns (above).
    juce::String indexDefinition (SQLiteDatabase& db, const juce::String& table, const juce::String& index)
    {
        juce::String definition = "table " + table.toLowerCase();
        {
            auto list = db.prepare ("SELECT \"unique\", partial FROM pragma_index_list(?1, 'main') WHERE name = ?2;");
            list.bindText (1, table);
            list.bindText (2, index);
            if (! list.step())
                return {};
            definition << "; unique " << list.columnInt (0) << "; partial " << list.columnInt (1);
        }
        const auto columns = indexColumnsOf (db, index);
        return columns.isEmpty() ? juce::String() : definition + "; " + columns;
    }

    bool isBuiltInCollation (const juce::String& name)
    {
        return name.equalsIgnoreCase ("BINARY") || name.equalsIgnoreCase ("NOCASE") || name.equalsIgnoreCase ("RTRIM");
    }

    // A column's collation as SQLite parsed it; BINARY when it names none,
    // nothing when its name is not UTF-8.
    std::optional<juce::String> collationOf (SQLiteDatabase& db, const juce::String& table, const juce::String& column)
    {
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata (db.handle(), "main", table.toRawUTF8(), column.toRawUTF8(), nullptr,
                                           &collation, nullptr, nullptr, nullptr)
                != SQLITE_OK
            || collation == nullptr)
            return juce::String ("BINARY");
        return textFromUtf8 (collation, std::strlen (collation));
    }

    // A constraint index and a foreign key as the rule compares and names them.
    struct ConstraintIndex
    {
        juce::String definition; // "PRIMARY KEY" or "UNIQUE", then its columns
        juce::StringArray columns;
    };

    bool readConstraintIndexes (SQLiteDatabase& db, const juce::String& table, std::vector<ConstraintIndex>& out)
    {
        auto list = db.prepare ("SELECT name, origin FROM pragma_index_list(?1, 'main') WHERE origin IN ('u', 'pk');");
        if (! list.isValid())
            return false;
        list.bindText (1, table);
        while (list.step())
        {
            ConstraintIndex index;
            const auto columns = indexColumnsOf (db, list.columnText (0), &index.columns);
            if (columns.isEmpty())
                return false;
            index.definition = (list.columnText (1) == "pk" ? "PRIMARY KEY " : "UNIQUE ") + columns;
            out.push_back (std::move (index));
        }
        return ! list.failed();
    }

    // One column of a foreign key, as SQLite lists it.
    struct ForeignKey
    {
        int id;
        juce::String parent, to; // `to` is empty when the key names no parent columns
        juce::String definition, shown;
    };

    bool readForeignKeys (SQLiteDatabase& db, const juce::String& table, std::vector<ForeignKey>& out)
    {
        auto list = db.prepare ("SELECT \"from\", \"table\", \"to\", on_update, on_delete, id"
                                " FROM pragma_foreign_key_list(?1, 'main') ORDER BY id, seq;");
        if (! list.isValid())
            return false;
        list.bindText (1, table);
        while (list.step())
        {
            const auto shown = "(" + list.columnText (0) + ") REFERENCES " + list.columnText (1) + "(" + list.columnText (2)
                               + ") ON UPDATE " + list.columnText (3) + " ON DELETE " + list.columnText (4);
            out.push_back ({ list.columnInt (5), list.columnText (1).toLowerCase(), list.columnText (2).toLowerCase(),
                             shown.toLowerCase(), shown });
        }
        return ! list.failed();
    }

    // A foreign key whole: its parent table and the parent columns it names.
    struct ForeignKeyReference
    {
        juce::String parent, shown;
        int columnCount = 0;
        juce::StringArray to; // empty for the parent's PRIMARY KEY
    };

    std::vector<ForeignKeyReference> referencesOf (const std::vector<ForeignKey>& columns)
    {
        std::vector<ForeignKeyReference> references;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            if (i == 0 || columns[i].id != columns[i - 1].id)
                references.push_back ({ columns[i].parent, columns[i].shown, 0, {} });
            ++references.back().columnCount;
            if (columns[i].to.isNotEmpty())
                references.back().to.add (columns[i].to);
        }
        return references;
    }

    // A key's columns as the rule compares them: lower-case, in name order
    // (SQLite matches a foreign key with its parent's key in any order).
    juce::String keyText (juce::StringArray columns)
    {
        for (auto& column : columns)
            column = column.toLowerCase();
        columns.sort (false);
        return columns.joinIntoString (", ");
    }

    // A table's PRIMARY KEY columns in key order (none for a table without one).
    juce::StringArray primaryKeyOf (SQLiteDatabase& db, const juce::String& table)
    {
        auto list = db.prepare ("SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE pk > 0 ORDER BY pk;");
        list.bindText (1, table);
        juce::StringArray names;
        while (list.step())
            names.add (list.columnText (0).toLowerCase());
        return names;
    }

    // The keys a foreign key may refer to: the PRIMARY KEY and every UNIQUE
    // constraint, each as keyText gives it.
    std::set<juce::String> keysFrom (const juce::StringArray& primaryKey, const std::vector<ConstraintIndex>& indexes)
    {
        std::set<juce::String> keys;
        if (! primaryKey.isEmpty())
            keys.insert (keyText (primaryKey));
        for (const auto& index : indexes)
            keys.insert (keyText (index.columns));
        return keys;
    }

    std::set<juce::String> keysOf (SQLiteDatabase& db, const juce::String& table)
    {
        std::vector<ConstraintIndex> indexes;
        readConstraintIndexes (db, table, indexes);
        return keysFrom (primaryKeyOf (db, table), indexes);
    }

    // What only a table's text tells: a conflict clause (the program's own
    // tables have none; `withConflicts` looks for one) or a DEFERRABLE
    // foreign key. Empty when it has neither.
    juce::String clauseIn (const juce::String& createTable, bool withConflicts)
    {
        const auto words = sqlWordsOf (createTable);
        const auto is = [&words] (size_t i, const char* keyword) {
            return i < words.size() && words[i].bare && words[i].text.equalsIgnoreCase (keyword);
        };
        for (size_t i = 0; i < words.size(); ++i)
        {
            if (withConflicts && is (i, "ON") && is (i + 1, "CONFLICT"))
                return "an ON CONFLICT " + (i + 2 < words.size() ? words[i + 2].text.toUpperCase() : juce::String()) + " clause";
            if (is (i, "DEFERRABLE") && ! (i > 0 && is (i - 1, "NOT")))
                return "a DEFERRABLE foreign key";
        }
        return {};
    }

    // WITHOUT ROWID or STRICT, when the table is either.
    juce::String tableKindOf (SQLiteDatabase& db, const juce::String& table)
    {
        auto list = db.prepare ("SELECT wr, strict FROM pragma_table_list(?1) WHERE schema = 'main';");
        list.bindText (1, table);
        if (! list.step())
            return {};
        if (list.columnInt (0) != 0)
            return "a WITHOUT ROWID table";
        if (list.columnInt (1) != 0)
            return "a STRICT table";
        return {};
    }

    bool isVirtualTable (const SchemaEntry& entry)
    {
        const auto words = sqlWordsOf (entry.sql);
        return words.size() >= 2 && words[1].bare && words[1].text.equalsIgnoreCase ("VIRTUAL");
    }
} // namespace

namespace
{
    // Whether a schema text is one CREATE statement of that kind ("TABLE",
    // or "INDEX" with UNIQUE allowed before it) that selects nothing.
    bool isDefinitionOnly (const juce::String& sql, const char* kind)
    {
        const auto words = sqlWordsOf (sql);
        size_t at = 1;
        if (words.size() < 3 || ! words[0].bare || ! words[0].text.equalsIgnoreCase ("CREATE"))
            return false;
        if (juce::String (kind) == "INDEX" && words[at].bare && words[at].text.equalsIgnoreCase ("UNIQUE"))
            ++at;
        if (! words[at].bare || ! words[at].text.equalsIgnoreCase (kind))
            return false;
        for (const auto& word : words)
            if (word.bare && (word.text.equalsIgnoreCase ("SELECT") || word.text.equalsIgnoreCase ("VALUES")))
                return false;
        return true;
    }

    // While a table is made again: only what defines a table or an index
    // (with the writes into the schema table it makes) is allowed; no query,
    // no function.
    int allowDefinitionsOnly (void*, int action, const char*, const char*, const char*, const char*)
    {
        switch (action)
        {
            case SQLITE_CREATE_TABLE:
            case SQLITE_CREATE_INDEX:
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
            case SQLITE_READ:
            case SQLITE_REINDEX:
                return SQLITE_OK;
            default:
                return SQLITE_DENY;
        }
    }

    // One table of a file made again on its own, from its text and with its
    // indexes, in an empty in-memory database. SQLite keeps a file's tables
    // in a table of names of at most 64 slots, so every look at one by name
    // walks through a sixty-fourth of them all: in a file of tens of
    // thousands of tables, the few looks the rule takes at each would cost
    // their number squared. Made again here, a table is looked at among a
    // handful. Nothing is written into the table, so nothing it defines
    // runs; a text that is not a plain definition is never made.
    class ScratchTable
    {
    public:
        // False when the table's text is not a plain CREATE TABLE or SQLite
        // refuses it here (an unknown collation, say): it is then looked at
        // in the file itself. Of the indexes, `madeIndexes` gets the
        // lower-case names of those made too.
        bool make (const SchemaEntry& table, const std::vector<const SchemaEntry*>& indexes,
                   std::set<juce::String>* madeIndexes)
        {
            clear();
            if (! isDefinitionOnly (table.sql, "TABLE") || (! db_.isOpen() && ! db_.openInMemory()) || ! db_.exec ("BEGIN;"))
                return false;
            open_ = true;
            sqlite3_set_authorizer (db_.handle(), allowDefinitionsOnly, nullptr);
            bool made = run (table.sql);
            if (made)
                for (const auto* index : indexes)
                    if (isDefinitionOnly (index->sql, "INDEX") && run (index->sql) && madeIndexes != nullptr)
                        madeIndexes->insert (index->name.toLowerCase());
            sqlite3_set_authorizer (db_.handle(), nullptr, nullptr);
            // A TEMP table would not be the file's table under its name.
            if (made)
            {
                auto found = db_.prepare ("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1;");
                found.bindText (1, table.name);
                made = found.step();
            }
            if (! made)
                clear();
            return made;
        }

        void clear()
        {
            if (open_)
                db_.exec ("ROLLBACK;");
            open_ = false;
        }

        SQLiteDatabase& db() noexcept { return db_; }

    private:
        bool run (const juce::String& sql)
        {
            auto statement = db_.prepare (sql);
            return statement.isValid() && ! statement.step() && ! statement.failed();
        }

        SQLiteDatabase db_;
        bool open_ = false;
    };
} // namespace

// What one check reads about the file's tables more than once, read once
// (a file may hold tens of thousands of tables that all refer to one
// parent), and the tables it does not make, each looked at on its own.
struct OwnSchemaLookups
{
    SQLiteDatabase& db;
    std::set<juce::String> tables;                         // lower-case names of the file's tables
    std::map<juce::String, const SchemaEntry*> scratchTables; // lower-case name -> tables looked at on their own
    std::map<juce::String, std::vector<const SchemaEntry*>> indexesOf; // lower-case table name -> its indexes
    std::map<juce::String, std::set<juce::String>> keys;
    std::map<juce::String, juce::StringArray> primaryKeys;
    std::map<juce::String, std::map<juce::String, bool>> partialIndexes; // table -> index -> partial
    std::set<juce::String> plainScratchIndexes;            // lower-case names
    std::set<juce::String> madeTables;                     // lower-case names of the tables checked in a copy
    ScratchTable scratch, parentScratch;

    bool holdsTable (const juce::String& table) const { return tables.count (table.toLowerCase()) != 0; }

    // The connection to look at the table in: its scratch copy when it has
    // one (made here), else the file.
    SQLiteDatabase& connectionFor (ScratchTable& where, const juce::String& table,
                                   std::set<juce::String>* madeIndexes = nullptr)
    {
        const auto name = table.toLowerCase();
        const auto entry = scratchTables.find (name);
        if (entry == scratchTables.end())
            return db;
        const auto indexes = indexesOf.find (name);
        static const std::vector<const SchemaEntry*> none;
        const auto& withIndexes = madeIndexes != nullptr && indexes != indexesOf.end() ? indexes->second : none;
        return where.make (*entry->second, withIndexes, madeIndexes) ? where.db() : db;
    }

    const std::set<juce::String>& keysOf (const juce::String& table)
    {
        const auto name = table.toLowerCase();
        auto found = keys.find (name);
        if (found == keys.end())
        {
            found = keys.emplace (name, plinova::keysOf (connectionFor (parentScratch, table), table)).first;
            parentScratch.clear();
        }
        return found->second;
    }

    const juce::StringArray& primaryKeyOf (const juce::String& table)
    {
        const auto name = table.toLowerCase();
        auto found = primaryKeys.find (name);
        if (found == primaryKeys.end())
        {
            found = primaryKeys.emplace (name, plinova::primaryKeyOf (connectionFor (parentScratch, table), table)).first;
            parentScratch.clear();
        }
        return found->second;
    }

    // Whether the table's index is partial; nothing when the table has
    // no such index.
    std::optional<bool> isPartialIndex (const juce::String& table, const juce::String& index)
    {
        const auto name = table.toLowerCase();
        auto found = partialIndexes.find (name);
        if (found == partialIndexes.end())
        {
            std::map<juce::String, bool> partial;
            auto list = db.prepare ("SELECT name, partial FROM pragma_index_list(?1, 'main');");
            list.bindText (1, table);
            while (list.step())
                partial[list.columnText (0).toLowerCase()] = list.columnInt (1) != 0;
            found = partialIndexes.emplace (name, std::move (partial)).first;
        }
        const auto entry = found->second.find (index.toLowerCase());
        return entry == found->second.end() ? std::nullopt : std::optional<bool> (entry->second);
    }
};

namespace
{
    // Whether an index holds expressions.
    bool holdsExpressions (SQLiteDatabase& db, const juce::String& index)
    {
        auto columns = db.prepare ("SELECT count(*) FROM pragma_index_xinfo(?1, 'main') WHERE cid = -2;");
        columns.bindText (1, index);
        return ! columns.step() || columns.columnInt (0) != 0;
    }

    // An index that holds plain columns only: no expression, no WHERE.
    bool isPlainColumnIndex (OwnSchemaLookups& lookups, const juce::String& table, const juce::String& index)
    {
        if (lookups.isPartialIndex (table, index).value_or (true))
            return false;
        return ! holdsExpressions (lookups.db, index);
    }

    // A table of the program's own schema as SQLite parsed it.
    OwnSchema::TableForm readTableForm (SQLiteDatabase& db, const juce::String& table)
    {
        OwnSchema::TableForm form;
        {
            auto columns = db.prepare ("SELECT name, type, \"notnull\" FROM pragma_table_xinfo(?1, 'main');");
            columns.bindText (1, table);
            while (columns.step())
            {
                const auto name = columns.columnText (0);
                form.columns[name.toLowerCase()] = { OwnSchema::affinityOf (columns.columnText (1)),
                                                     collationOf (db, table, name).value_or ("BINARY"),
                                                     columns.columnInt (2) != 0 };
            }
        }
        form.primaryKey = primaryKeyOf (db, table);
        std::vector<ConstraintIndex> indexes;
        readConstraintIndexes (db, table, indexes);
        form.keys = keysFrom (form.primaryKey, indexes);
        for (const auto& index : indexes)
            form.constraintIndexes.insert (index.definition);
        std::vector<ForeignKey> keys;
        readForeignKeys (db, table, keys);
        for (const auto& key : keys)
            form.foreignKeys.insert (key.definition);
        return form;
    }

    // Whether a foreign key of a table the program does not make may stay
    // (see checkTable).
    bool admitsReference (OwnSchemaLookups& lookups, const ForeignKeyReference& reference,
                          const std::map<juce::String, OwnSchema::TableForm>& ownTables,
                          const std::set<juce::String>& keptTables, const std::set<juce::String>& extraTables)
    {
        // The key must be one of the parent's keys, or SQLite refuses every
        // change of either table ("foreign key mismatch").
        if (const auto own = ownTables.find (reference.parent); own != ownTables.end())
        {
            if (keptTables.count (reference.parent) == 0)
                return false;
            const auto& columns = reference.to.isEmpty() ? own->second.primaryKey : reference.to;
            const auto key = keyText (columns);
            if (columns.size() != reference.columnCount || own->second.keys.count (key) == 0)
                return false;
            // A parent the file lacks is made by the schema script, with its keys.
            return ! lookups.holdsTable (reference.parent) || lookups.keysOf (reference.parent).count (key) != 0;
        }
        if (extraTables.count (reference.parent) == 0)
            return false;
        const auto columns = reference.to.isEmpty() ? lookups.primaryKeyOf (reference.parent) : reference.to;
        return columns.size() == reference.columnCount && lookups.keysOf (reference.parent).count (keyText (columns)) != 0;
    }
} // namespace

OwnSchema::OwnSchema (const juce::String& script, bool plainExtraTables, const juce::StringArray& addedColumns,
                      const juce::StringArray& keptTables)
    : plainExtraTables_ (plainExtraTables)
{
    SQLiteDatabase db;
    const bool made = db.openInMemory() && db.exec (script);
    jassert (made);
    for (const auto& statement : addedColumns)
        db.exec (statement);
    std::vector<SchemaEntry> entries;
    if (! made || ! readSchemaEntries (db, entries))
        return;
    for (const auto& entry : entries)
    {
        if (entry.type == "table")
            tables_[entry.name.toLowerCase()] = readTableForm (db, entry.name);
        else if (entry.type == "index" && entry.sql.isNotEmpty())
            indexes_[entry.name.toLowerCase()] = indexDefinition (db, entry.table, entry.name);
    }

    // The parent keys the program's own foreign keys refer to.
    for (const auto& [name, form] : tables_)
    {
        std::vector<ForeignKey> columns;
        readForeignKeys (db, name, columns);
        for (const auto& reference : referencesOf (columns))
        {
            const auto parent = tables_.find (reference.parent);
            jassert (parent != tables_.end());
            if (parent != tables_.end())
                neededKeys_[reference.parent].insert (
                    keyText (reference.to.isEmpty() ? parent->second.primaryKey : reference.to));
        }
    }
    for (const auto& table : keptTables)
    {
        jassert (tables_.count (table.toLowerCase()) != 0);
        keptTables_.insert (table.toLowerCase());
    }
}

bool OwnSchema::checkTable (OwnSchemaLookups& lookups, SQLiteDatabase& tableDb, const juce::String& table,
                            const juce::String& sql, const OwnSchema& own, const std::set<juce::String>& extraTables,
                            juce::String& problem)
{
    // The table's own columns and keys are read where it is (its scratch
    // copy for a table the program does not make); other tables in the file.
    auto& db = lookups.db;
    const auto where = " on table " + shownName (table);
    const auto found = own.tables_.find (table.toLowerCase());
    const TableForm* ownForm = found != own.tables_.end() ? &found->second : nullptr;

    // A conflict clause acts only on a write into its own table, which the
    // program never makes into a table it does not make.
    if (const auto clause = clauseIn (sql, ownForm != nullptr); clause.isNotEmpty())
    {
        problem = clause + where;
        return false;
    }

    if (ownForm != nullptr)
    {
        if (const auto kind = tableKindOf (db, table); kind.isNotEmpty())
        {
            problem = kind + " " + shownName (table);
            return false;
        }
    }

    {
        auto columns = tableDb.prepare ("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_xinfo(?1, 'main');");
        if (! columns.isValid())
            return false;
        columns.bindText (1, table);
        while (columns.step())
        {
            const auto name = columns.columnText (0);
            const auto column = shownName (name) + " of table " + shownName (table);
            const auto parsedCollation = collationOf (tableDb, table, name);
            if (! parsedCollation)
            {
                problem = "a collation that is not valid UTF-8 on column " + column;
                return false;
            }
            const auto& collation = *parsedCollation;
            if (! isBuiltInCollation (collation))
            {
                problem = "an unknown collation " + shownName (collation) + " on column " + column;
                return false;
            }
            if (ownForm == nullptr)
                continue;
            const bool notNull = columns.columnInt (2) != 0;
            const auto known = ownForm->columns.find (name.toLowerCase());
            if (known == ownForm->columns.end())
            {
                const auto defaultText = columns.columnText (3).trim();
                if (notNull && (defaultText.isEmpty() || defaultText.equalsIgnoreCase ("NULL")))
                {
                    problem = "a required column " + column + " (NOT NULL without a DEFAULT)";
                    return false;
                }
                continue;
            }
            const auto affinity = affinityOf (columns.columnText (1));
            if (affinity != known->second.affinity)
                problem = "another type (" + affinity + ") on column " + column;
            else if (! collation.equalsIgnoreCase (known->second.collation))
                problem = "a collation " + shownName (collation) + " on column " + column;
            else if (notNull && ! known->second.notNull)
                problem = "a NOT NULL constraint on column " + column;
            if (problem.isNotEmpty())
                return false;
        }
        if (columns.failed())
            return false;
    }

    std::vector<ForeignKey> keys;
    if (! readForeignKeys (tableDb, table, keys))
        return false;
    if (ownForm != nullptr)
    {
        for (const auto& key : keys)
        {
            if (ownForm->foreignKeys.count (key.definition) == 0)
            {
                problem = "a foreign key " + key.shown + where;
                return false;
            }
        }
    }
    else
    {
        // A table the program does not make may refer to rows the program
        // never deletes nor gives another key, or to another such table:
        // whatever its actions, SQLite then never acts on them.
        for (const auto& reference : referencesOf (keys))
        {
            if (! admitsReference (lookups, reference, own.tables_, own.keptTables_, extraTables))
            {
                problem = "a foreign key " + reference.shown + where;
                return false;
            }
        }
    }

    // A table the program does not make is read and written by none of its
    // statements: what follows only matters for its own tables.
    if (ownForm == nullptr)
        return true;

    // Another key makes the program's writes replace or refuse rows it
    // never meant to. A table without its key is admitted unless a foreign
    // key refers to that key: SQLite would then refuse every change of
    // either table ("foreign key mismatch"), every save.
    const auto primaryKey = primaryKeyOf (db, table);
    if (! primaryKey.isEmpty() && primaryKey != ownForm->primaryKey)
    {
        problem = "a PRIMARY KEY (" + primaryKey.joinIntoString (", ") + ")" + where;
        return false;
    }
    if (const auto needed = own.neededKeys_.find (table.toLowerCase()); needed != own.neededKeys_.end())
    {
        const auto& present = lookups.keysOf (table);
        for (const auto& key : needed->second)
        {
            if (present.count (key) == 0)
            {
                problem = "a table " + shownName (table) + " without its "
                          + (key == keyText (ownForm->primaryKey) ? "PRIMARY KEY" : "UNIQUE constraint") + " (" + key + ")";
                return false;
            }
        }
    }
    std::vector<ConstraintIndex> indexes;
    if (! readConstraintIndexes (db, table, indexes))
        return false;
    for (const auto& index : indexes)
    {
        if (ownForm->constraintIndexes.count (index.definition) == 0)
        {
            problem = juce::String (index.definition.startsWith ("PRIMARY KEY") ? "a PRIMARY KEY" : "a UNIQUE")
                      + " constraint (" + index.columns.joinIntoString (", ") + ")" + where;
            return false;
        }
    }
    return true;
}

juce::String OwnSchema::affinityOf (const juce::String& declaredType)
{
    const auto type = declaredType.toUpperCase();
    if (type.contains ("INT"))
        return "INTEGER";
    if (type.contains ("CHAR") || type.contains ("CLOB") || type.contains ("TEXT"))
        return "TEXT";
    if (type.contains ("BLOB") || type.isEmpty())
        return "BLOB";
    if (type.contains ("REAL") || type.contains ("FLOA") || type.contains ("DOUB"))
        return "REAL";
    return "NUMERIC";
}

bool OwnSchema::admits (SQLiteDatabase& db, juce::String& foreignObject) const
{
    return check (db, foreignObject, this);
}

bool OwnSchema::admitsForReading (SQLiteDatabase& db, juce::String& foreignObject)
{
    return check (db, foreignObject, nullptr);
}

bool OwnSchema::check (SQLiteDatabase& db, juce::String& foreignObject, const OwnSchema* own)
{
    foreignObject.clear();
    std::vector<SchemaEntry> entries;
    if (! db.isOpen() || ! readSchemaEntries (db, entries))
        return false;

    const auto refuse = [&foreignObject] (const juce::String& what) {
        foreignObject = what;
        return false;
    };

    // Every name and definition below is read as text.
    for (const auto& entry : entries)
        if (! entry.isText)
            return refuse ("text that is not valid UTF-8 in the definition of " + entry.type + " "
                           + shownName (entry.name));

    // What runs by itself first: triggers and views.
    if (own != nullptr)
        for (const auto& entry : entries)
            if (entry.type == "trigger" || entry.type == "view")
                return refuse ("a " + entry.type + " " + shownName (entry.name));

    // A virtual table runs its module's code on every use, even a look at its columns.
    for (const auto& entry : entries)
        if (entry.type == "table" && isVirtualTable (entry))
            return refuse ("a virtual table " + shownName (entry.name));

    // A table the program does not make is looked at on its own (see
    // ScratchTable), together with its indexes, once: what the later steps
    // find in it is kept for them.
    OwnSchemaLookups lookups { db, {}, {}, {}, {}, {}, {}, {}, {}, {}, {} };
    std::set<juce::String> extraTables;
    for (const auto& entry : entries)
    {
        const auto name = entry.name.toLowerCase();
        if (entry.type == "table")
        {
            lookups.tables.insert (name);
            if (own == nullptr || own->tables_.count (name) == 0)
                lookups.scratchTables[name] = &entry;
            // sqlite_sequence is SQLite's own book of AUTOINCREMENT keys; the
            // planner's statistics (sqlite_stat*) are not plain data.
            if (own != nullptr && own->plainExtraTables_ && own->tables_.count (name) == 0 && ! name.startsWith ("sqlite_"))
                extraTables.insert (name);
        }
        else if (entry.type == "index" && entry.sql.isNotEmpty())
        {
            lookups.indexesOf[entry.table.toLowerCase()].push_back (&entry);
        }
    }
    std::map<juce::String, juce::String> copyProblems; // lower-case name -> what checkTable found (empty: unreadable)

    // A table the program does not make is named after what it computes:
    // that is the reason that matters most.
    juce::String foreignTable;
    for (const auto& entry : entries)
    {
        if (entry.type != "table")
            continue;
        const auto name = entry.name.toLowerCase();
        if (own != nullptr)
        {
            if (name != "sqlite_sequence" && own->tables_.count (name) == 0 && extraTables.count (name) == 0
                && foreignTable.isEmpty())
                foreignTable = entry.name;
            bool hasCheck = false;
            const auto constraint = checkConstraintIn (entry.sql, hasCheck);
            if (hasCheck)
                return refuse ("a CHECK constraint " + (constraint.isNotEmpty() ? shownName (constraint) + " " : juce::String())
                               + "on table " + shownName (entry.name));
        }
        const bool checkedLater = extraTables.count (name) != 0;
        auto& tableDb = lookups.connectionFor (lookups.scratch, entry.name,
                                               checkedLater ? &lookups.plainScratchIndexes : nullptr);
        std::vector<ColumnFacts> columns;
        const bool read = readColumns (tableDb, entry.name, columns);
        if (read && checkedLater && &tableDb != &db)
        {
            // The indexes made with the copy count as plain when they hold
            // plain columns only.
            lookups.madeTables.insert (name);
            std::map<juce::String, bool> partial;
            auto list = tableDb.prepare ("SELECT name, partial FROM pragma_index_list(?1, 'main');");
            list.bindText (1, entry.name);
            while (list.step())
                partial[list.columnText (0).toLowerCase()] = list.columnInt (1) != 0;
            for (const auto* index : lookups.indexesOf[name])
            {
                const auto indexName = index->name.toLowerCase();
                if (lookups.plainScratchIndexes.count (indexName) != 0
                    && (partial[indexName] || holdsExpressions (tableDb, index->name)))
                    lookups.plainScratchIndexes.erase (indexName);
            }
            juce::String problem;
            if (! checkTable (lookups, tableDb, entry.name, entry.sql, *own, extraTables, problem))
                copyProblems[name] = problem;
        }
        lookups.scratch.clear();
        if (! read)
            return false;
        for (const auto& column : columns)
        {
            const auto where = shownName (column.name) + " of table " + shownName (entry.name);
            if (column.hidden == 2 || column.hidden == 3)
                return refuse ("a generated column " + where);
            if (column.hidden != 0)
                return refuse ("a hidden column " + where);
            if (own != nullptr && ! isPlainDefault (column.defaultText))
                return refuse ("a DEFAULT expression on column " + where);
        }
    }

    if (own == nullptr)
        return true;
    if (foreignTable.isNotEmpty())
        return refuse ("a table " + shownName (foreignTable));

    // What SQLite does by itself on a write: conflict clauses, constraints
    // and foreign keys, each held against the program's own table.
    for (const auto& entry : entries)
    {
        if (entry.type != "table" || entry.name.startsWithIgnoreCase ("sqlite_"))
            continue;
        const auto name = entry.name.toLowerCase();
        juce::String problem;
        if (lookups.madeTables.count (name) != 0)
        {
            if (const auto found = copyProblems.find (name); found != copyProblems.end())
                return found->second.isNotEmpty() ? refuse (found->second) : false;
            continue;
        }
        if (! checkTable (lookups, db, entry.name, entry.sql, *own, extraTables, problem))
            return problem.isNotEmpty() ? refuse (problem) : false;
    }

    for (const auto& entry : entries)
    {
        // An index SQLite makes for a UNIQUE or PRIMARY KEY constraint has no
        // text of its own and holds plain columns of a table checked above.
        if (entry.type != "index" || entry.sql.isEmpty())
            continue;
        if (extraTables.count (entry.table.toLowerCase()) != 0
            && (lookups.plainScratchIndexes.count (entry.name.toLowerCase()) != 0
                || (lookups.madeTables.count (entry.table.toLowerCase()) == 0 && isPlainColumnIndex (lookups, entry.table, entry.name))))
            continue;
        const auto found = own->indexes_.find (entry.name.toLowerCase());
        if (found == own->indexes_.end() || found->second.isEmpty()
            || indexDefinition (db, entry.table, entry.name) != found->second)
            return refuse ("an index " + shownName (entry.name));
    }
    return true;
}
} // namespace plinova

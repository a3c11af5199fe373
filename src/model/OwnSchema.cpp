#include "model/OwnSchema.h"

#include "model/SQLiteDatabase.h"

#include <vector>

namespace plinova
{
namespace
{
    struct SchemaEntry
    {
        juce::String type, name, table, sql;
    };

    // Every row of sqlite_master; false when the schema cannot be read.
    bool readSchemaEntries (SQLiteDatabase& db, std::vector<SchemaEntry>& entries)
    {
        auto rows = db.prepare ("SELECT type, name, tbl_name, sql FROM sqlite_master;");
        if (! rows.isValid())
            return false;
        while (rows.step())
            entries.push_back ({ rows.columnText (0), rows.columnText (1), rows.columnText (2), rows.columnText (3) });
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
    // named "check" is not taken for the keyword.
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
                    words.push_back ({ juce::String::fromUTF8 (inner.c_str()), false });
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
                words.push_back ({ juce::String::fromUTF8 (text.c_str() + start, (int) (i - start)), true });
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

    // What makes an index what it is: its table, whether it is unique or
    // partial, and each of its columns (an expression shows as column -2).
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
        auto columns = db.prepare ("SELECT seqno, cid, name, \"desc\", coll, \"key\" FROM pragma_index_xinfo(?1, 'main');");
        columns.bindText (1, index);
        int count = 0;
        while (columns.step())
        {
            definition << "; " << columns.columnInt (0) << " " << columns.columnInt (1) << " "
                       << columns.columnText (2).toLowerCase() << " " << columns.columnInt (3) << " "
                       << columns.columnText (4).toUpperCase() << " " << columns.columnInt (5);
            ++count;
        }
        return columns.failed() || count == 0 ? juce::String() : definition;
    }

    // An index that holds plain columns only: no expression, no WHERE.
    bool isPlainColumnIndex (SQLiteDatabase& db, const juce::String& table, const juce::String& index)
    {
        {
            auto list = db.prepare ("SELECT partial FROM pragma_index_list(?1, 'main') WHERE name = ?2;");
            list.bindText (1, table);
            list.bindText (2, index);
            if (! list.step() || list.columnInt (0) != 0)
                return false;
        }
        auto columns = db.prepare ("SELECT count(*) FROM pragma_index_xinfo(?1, 'main') WHERE cid = -2;");
        columns.bindText (1, index);
        return columns.step() && columns.columnInt (0) == 0;
    }

    bool isVirtualTable (const SchemaEntry& entry)
    {
        const auto words = sqlWordsOf (entry.sql);
        return words.size() >= 2 && words[1].bare && words[1].text.equalsIgnoreCase ("VIRTUAL");
    }
} // namespace

OwnSchema::OwnSchema (const juce::String& script, bool plainExtraTables)
    : plainExtraTables_ (plainExtraTables)
{
    SQLiteDatabase db;
    const bool made = db.openInMemory() && db.exec (script);
    jassert (made);
    std::vector<SchemaEntry> entries;
    if (! made || ! readSchemaEntries (db, entries))
        return;
    for (const auto& entry : entries)
    {
        if (entry.type == "table")
            tables_.insert (entry.name.toLowerCase());
        else if (entry.type == "index" && entry.sql.isNotEmpty())
            indexes_[entry.name.toLowerCase()] = indexDefinition (db, entry.table, entry.name);
    }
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

    // What runs by itself first: triggers and views.
    if (own != nullptr)
        for (const auto& entry : entries)
            if (entry.type == "trigger" || entry.type == "view")
                return refuse ("a " + entry.type + " " + shownName (entry.name));

    // A virtual table runs its module's code on every use, even a look at its columns.
    for (const auto& entry : entries)
        if (entry.type == "table" && isVirtualTable (entry))
            return refuse ("a virtual table " + shownName (entry.name));

    // A table the program does not make is named after what it computes:
    // that is the reason that matters most.
    juce::String foreignTable;
    std::set<juce::String> extraTables;
    for (const auto& entry : entries)
    {
        if (entry.type != "table")
            continue;
        const auto name = entry.name.toLowerCase();
        if (own != nullptr)
        {
            // sqlite_sequence is SQLite's own book of AUTOINCREMENT keys; the
            // planner's statistics (sqlite_stat*) are not plain data.
            if (name != "sqlite_sequence" && own->tables_.count (name) == 0)
            {
                if (own->plainExtraTables_ && ! name.startsWith ("sqlite_"))
                    extraTables.insert (name);
                else if (foreignTable.isEmpty())
                    foreignTable = entry.name;
            }
            bool hasCheck = false;
            const auto constraint = checkConstraintIn (entry.sql, hasCheck);
            if (hasCheck)
                return refuse ("a CHECK constraint " + (constraint.isNotEmpty() ? shownName (constraint) + " " : juce::String())
                               + "on table " + shownName (entry.name));
        }
        std::vector<ColumnFacts> columns;
        if (! readColumns (db, entry.name, columns))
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

    for (const auto& entry : entries)
    {
        // An index SQLite makes for a UNIQUE or PRIMARY KEY constraint has no
        // text of its own and holds plain columns of a table checked above.
        if (entry.type != "index" || entry.sql.isEmpty())
            continue;
        if (extraTables.count (entry.table.toLowerCase()) != 0 && isPlainColumnIndex (db, entry.table, entry.name))
            continue;
        const auto found = own->indexes_.find (entry.name.toLowerCase());
        if (found == own->indexes_.end() || found->second.isEmpty()
            || indexDefinition (db, entry.table, entry.name) != found->second)
            return refuse ("an index " + shownName (entry.name));
    }
    return true;
}
} // namespace plinova

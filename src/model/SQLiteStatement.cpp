/*
 * Wraps one prepared SQLite statement so that it is finalized exactly once, whichever object ends
 * up holding it. Callers bind parameters, call step() until it returns false, read columns while a
 * row is current, then ask failed() whether the walk ended by error or simply ran out of rows.
 * Column reads feed back into that control flow: columnText sets refusedText_, which step() and
 * failed() both consult. The reason goes into a string owned elsewhere, reached through refusal_,
 * so that string must outlive the statement.
 */
#include "model/SQLiteStatement.h"

#include "platform/Utf8Text.h"

#include <sqlite3.h>

#include <cstring>

namespace plinova
{
SQLiteStatement::SQLiteStatement (sqlite3* connection, sqlite3_stmt* statement, juce::String* refusal) noexcept
    : connection_ (connection), statement_ (statement), refusal_ (refusal)
{
}

SQLiteStatement::~SQLiteStatement()
{
    if (statement_ != nullptr)
        sqlite3_finalize (statement_);

    statement_ = nullptr;
    connection_ = nullptr;
}

SQLiteStatement::SQLiteStatement (SQLiteStatement&& other) noexcept
    : connection_ (other.connection_), statement_ (other.statement_), refusal_ (other.refusal_), lastResult_ (0)
{
    // With its pointer cleared, the source's destructor finalizes nothing, leaving this object the
    // sole owner.
    other.connection_ = nullptr;
    other.statement_ = nullptr;
    other.refusal_ = nullptr;
}

SQLiteStatement& SQLiteStatement::operator= (SQLiteStatement&& other) noexcept
{
    if (this != &other)
    {
        // The statement held so far has to be finalized before its pointer is overwritten, or it
        // would leak and keep its connection from closing.
        if (statement_ != nullptr)
            sqlite3_finalize (statement_);

        connection_ = other.connection_;
        statement_ = other.statement_;
        refusal_ = other.refusal_;
        refusedText_ = false;
        other.connection_ = nullptr;
        other.statement_ = nullptr;
        other.refusal_ = nullptr;
    }
    return *this;
}

void SQLiteStatement::bindInt (int index, int32_t value)
{
    if (statement_ != nullptr)
        sqlite3_bind_int (statement_, index, value);
}

void SQLiteStatement::bindInt64 (int index, int64_t value)
{
    if (statement_ != nullptr)
        sqlite3_bind_int64 (statement_, index, (sqlite3_int64) value);
}

void SQLiteStatement::bindDouble (int index, double value)
{
    if (statement_ != nullptr)
        sqlite3_bind_double (statement_, index, value);
}

void SQLiteStatement::bindText (int index, const juce::String& value)
{
    // -1 makes SQLite read up to the terminating zero, and SQLITE_TRANSIENT makes it copy the
    // bytes during the call, so `value` may be a temporary.
    if (statement_ != nullptr)
        sqlite3_bind_text (statement_, index, value.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

void SQLiteStatement::bindBlob (int index, const void* data, int32_t size)
{
    if (statement_ == nullptr)
        return;

    // A null pointer would bind NULL; a zero-length blob is still a blob.
    static const char empty = 0;
    // A negative size counts as 0: null data with size -1 binds a zero-length blob.
    sqlite3_bind_blob (statement_, index, data != nullptr ? data : &empty, juce::jmax (0, size), SQLITE_TRANSIENT);
}

bool SQLiteStatement::step()
{
    if (statement_ == nullptr || refusedText_)
        return false;

    // A refusal the connection still reports is older than this step.
    if (refusal_ != nullptr && refusal_->isNotEmpty())
        *refusal_ = {};
    lastResult_ = sqlite3_step (statement_);
    return lastResult_ == SQLITE_ROW;
}

bool SQLiteStatement::failed() const noexcept
{
    // Zero means no step has run yet. SQLITE_DONE (101) is a normal end, while SQLITE_BUSY (5)
    // counts as a failure.
    return refusedText_ || (lastResult_ != 0 && lastResult_ != SQLITE_ROW && lastResult_ != SQLITE_DONE);
}

void SQLiteStatement::reset()
{
    if (statement_ == nullptr)
        return;

    // SQLite rejects binds on a statement that is still mid-walk, and sqlite3_reset alone keeps
    // the old values, hence both calls.
    sqlite3_reset (statement_);
    sqlite3_clear_bindings (statement_);
    refusedText_ = false;
}

int32_t SQLiteStatement::columnInt (int column) const
{
    return statement_ != nullptr ? sqlite3_column_int (statement_, column) : 0;
}

int64_t SQLiteStatement::columnInt64 (int column) const
{
    return statement_ != nullptr ? (int64_t) sqlite3_column_int64 (statement_, column) : 0;
}

double SQLiteStatement::columnDouble (int column) const
{
    return statement_ != nullptr ? sqlite3_column_double (statement_, column) : 0.0;
}

juce::String SQLiteStatement::columnText (int column) const
{
    if (statement_ == nullptr)
        return {};

    const auto* text = sqlite3_column_text (statement_, column);
    if (text == nullptr)
        return {};

    // Asked after sqlite3_column_text, this is the length of the UTF-8 form, so zero bytes inside
    // the value don't cut it short.
    const int bytes = sqlite3_column_bytes (statement_, column);
    if (auto value = textFromUtf8 (reinterpret_cast<const char*> (text), (size_t) juce::jmax (0, bytes)))
        return *value;

    refusedText_ = true;
    if (refusal_ != nullptr)
    {
        const char* name = sqlite3_column_name (statement_, column);
        // The name comes from the file too and gets the same check; if it fails, the message gives
        // the index, as in "column 2".
        const auto columnName = name != nullptr ? textFromUtf8 (name, std::strlen (name)) : std::nullopt;
        *refusal_ = "a value of column " + (columnName.has_value() ? *columnName : juce::String (column))
                    + " is not UTF-8 text";
    }
    return {};
}

juce::MemoryBlock SQLiteStatement::columnBlob (int column) const
{
    if (statement_ == nullptr)
        return {};

    const void* data = sqlite3_column_blob (statement_, column);
    const int bytes = sqlite3_column_bytes (statement_, column);
    // SQL NULL and a zero-length blob both come back as an empty block.
    if (data == nullptr || bytes <= 0)
        return {};

    return juce::MemoryBlock (data, (size_t) bytes);
}
} // namespace plinova

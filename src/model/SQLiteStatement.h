#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace plinova
{
// One prepared statement of a SQLiteDatabase connection. Bind indices start
// at 1 and column indices at 0, as in SQLite. An empty statement (preparation
// failed, or moved from) ignores binds, never steps and reads zeros/empties.
// Destroy every statement before its database is closed.
//
// SQLite keeps whatever bytes a file holds in a text column. A value that is
// not UTF-8 text never becomes a juce::String: columnText gives it as empty
// text and the statement fails from there on (failed() is true, step() stops
// the walk, and the database's lastErrorMessage() names the column), so a
// caller refuses the file instead of taking, or writing back, other text in
// its place. Until reset().
class SQLiteStatement
{
public:
    SQLiteStatement() = default;
    // `refusal` (may be null): where the reason of a refused text value goes.
    SQLiteStatement (sqlite3* connection, sqlite3_stmt* statement, juce::String* refusal = nullptr) noexcept;
    ~SQLiteStatement();

    SQLiteStatement (SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator= (SQLiteStatement&& other) noexcept;
    SQLiteStatement (const SQLiteStatement&) = delete;
    SQLiteStatement& operator= (const SQLiteStatement&) = delete;

    bool isValid() const noexcept { return statement_ != nullptr; }

    void bindInt (int index, int32_t value);
    void bindInt64 (int index, int64_t value);
    void bindDouble (int index, double value);
    // An empty string binds '' (never NULL).
    void bindText (int index, const juce::String& value);
    void bindBlob (int index, const void* data, int32_t size);

    // True only when a row came back (SQLITE_ROW); false without stepping
    // once a text value was refused.
    bool step();
    // True when the last step ended in an error (anything but ROW or DONE)
    // or a text value of its row was refused.
    bool failed() const noexcept;
    // Back to the start, with every parameter NULL again and no refusal.
    void reset();

    int32_t lastResult() const noexcept { return lastResult_; }

    int32_t columnInt (int column) const;
    int64_t columnInt64 (int column) const;
    double columnDouble (int column) const;
    // Empty, and the statement failed, when the value is not UTF-8 text.
    juce::String columnText (int column) const;
    juce::MemoryBlock columnBlob (int column) const;

private:
    sqlite3* connection_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    juce::String* refusal_ = nullptr;
    int32_t lastResult_ = 0;
    mutable bool refusedText_ = false;
};
} // namespace plinova

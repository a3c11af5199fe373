#pragma once

#include "model/SQLiteStatement.h"

#include <juce_core/juce_core.h>

#include <cstdint>

struct sqlite3;

namespace plinova
{
// One SQLite connection. Every operation answers with a bool or an empty
// value; lastErrorMessage() gives SQLite's reason. No schema knowledge, no
// locking of its own: one connection is used by one thread at a time.
//
// Every connection has double-quoted string literals switched off, runs no
// trigger and no view that a file brings along, trusts no function its schema
// names and waits up to 3000 ms for a busy file. open() also turns on foreign keys, WAL and
// synchronous NORMAL.
class SQLiteDatabase
{
public:
    static constexpr int busyTimeoutMs = 3000;

    SQLiteDatabase() = default;
    ~SQLiteDatabase();

    SQLiteDatabase (const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator= (const SQLiteDatabase&) = delete;

    // Read-write, creating the file when missing. Anything but a regular file
    // under that name is refused at once.
    bool open (const juce::File& file);
    // Read-only; fails on a missing file or one that is not a regular file.
    // No pragma runs, and nothing is left behind that blocks a later writer.
    bool openReadOnly (const juce::File& file);
    // Read-only for a short look at a file that is not open: when no writer
    // is active (no -wal sibling) the file is read as it stands, creating no
    // siblings and taking no locks; otherwise as openReadOnly.
    bool openForProbe (const juce::File& file);
    // For files from outside: opens as above, hardens the connection and runs
    // a quick check; a file that fails the check is closed again.
    bool openVerified (const juce::File& file, bool readOnly);
    // True when there was nothing to close; false (connection kept) while
    // statements of this connection are still alive.
    bool close();

    bool isOpen() const noexcept { return connection_ != nullptr; }
    bool isReadOnly() const noexcept { return readOnly_; }

    // Triggers are off on every connection (see above). A test turns them on
    // for its own connection to make a write fail on purpose.
    bool setTriggersEnabled (bool enabled);

    bool exec (const juce::String& script);
    SQLiteStatement prepare (const juce::String& sql);

    bool beginImmediate();
    bool commit();
    bool rollback();

    int64_t lastInsertRowId() const;
    juce::String lastErrorMessage() const;

    // For SQLite calls the layer does not wrap (the backup API, for one).
    sqlite3* handle() const noexcept { return connection_; }

private:
    bool openWithFlags (const juce::File& file, int flags, bool readOnly);
    bool openWithFlags (const juce::String& name, int flags, bool readOnly);
    // Read-only; with `whenNoLog` and no -wal sibling, as an immutable file.
    bool openReadOnlyAsItStands (const juce::File& file, bool whenNoLog);
    void closeHalfOpened();

    sqlite3* connection_ = nullptr;
    bool readOnly_ = false;
};
} // namespace plinova

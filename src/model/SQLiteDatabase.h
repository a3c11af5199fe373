#pragma once

#include "model/SQLiteStatement.h"
#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

struct sqlite3;

namespace plinova
{
class OwnSchema;

// One SQLite connection. Every operation answers with a bool or an empty
// value; lastErrorMessage() gives SQLite's reason, or why a statement refused
// a text value (SQLiteStatement). No schema knowledge, no
// locking of its own: one connection is used by one thread at a time.
//
// Every connection has double-quoted string literals switched off, runs no
// trigger and no view that a file brings along, trusts no function its schema
// names, is defensive (no SQL may corrupt the file on purpose), holds no value
// larger than maxValueBytes and waits up to 3000 ms for a busy file. open()
// also turns on foreign keys, WAL and synchronous NORMAL.
class SQLiteDatabase
{
public:
    static constexpr int busyTimeoutMs = 3000;
    // The largest text, blob or row any connection holds (SQLITE_LIMIT_LENGTH).
    // The largest the program writes is a cue_meta or media_waveforms row with
    // a detail waveform: 14 bytes a bin, at most 815,903 bins within the
    // analysis budget, about 11.4 MB (23.5 MB even at the bin limit itself);
    // JSON texts stop at 16 MiB. 32 MiB leaves clear room above both, and
    // bounds what an expression a file brings can build.
    static constexpr int maxValueBytes = 32 * 1024 * 1024;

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
    // For files from outside: holds the file's schema against `own` (see
    // OwnSchema) on a read-only look first, then opens as above, hardens the
    // connection and runs a quick check. A file that is refused or fails the
    // check is closed again; when its schema holds something the program does
    // not make, `foreignObject` names it (empty for every other failure).
    bool openVerified (const juce::File& file, bool readOnly, const OwnSchema& own,
                       juce::String* foreignObject = nullptr);
    // A private database in memory (the program's own schemas are built there
    // to compare files with).
    bool openInMemory();
    // True when there was nothing to close; false (connection kept) while
    // statements of this connection are still alive.
    bool close();
    // Copies every page of the log into the file itself and empties the log
    // (a TRUNCATE checkpoint), waiting up to the busy timeout for a writer
    // and for readers still inside a read transaction. True when the file
    // now holds everything committed, also when a reader kept the log from
    // being emptied, and on a read-only connection (it has nothing to fold);
    // false with `problem` saying how much stays in the log and why.
    bool checkpointLog (juce::String& problem);
    // SQLite's quick check of the open file: true when it finds it intact;
    // otherwise false with what SQLite says is wrong ("database disk image is
    // malformed" and the first problem the check names, or the reason the
    // check could not run, such as "malformed database schema (...)").
    bool quickCheck (juce::String& problem);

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
    // SQLite's reason for the last failure; when no connection is open, why
    // the last open failed ("database not open" when none did).
    juce::String lastErrorMessage() const;

    // The longest full path SQLite's file layer opens a database at, in
    // bytes. A file whose path is longer (or whose folder's links lead to a
    // longer one) is opened through a descriptor of its folder, held while
    // the connection is open.
    static int longestPathBytes();

    // For SQLite calls the layer does not wrap (the backup API, for one).
    sqlite3* handle() const noexcept { return connection_; }

private:
    // `immutable`: read the file as it stands (SQLite's immutable URI).
    bool openWithFlags (const juce::File& file, int flags, bool readOnly, bool immutable);
    bool openWithFlags (const juce::String& name, int flags, bool readOnly, const char* vfs);
    // Read-only; with `whenNoLog` and no -wal sibling, as an immutable file.
    bool openReadOnlyAsItStands (const juce::File& file, bool whenNoLog);
    void closeHalfOpened();

    sqlite3* connection_ = nullptr;
    // The folder of a database opened through it (its path too long for SQLite).
    FileDescriptor folder_;
    bool readOnly_ = false;
    // Why the last open failed.
    juce::String openError_;
    // Why a statement of this connection last refused a text value; cleared
    // by the next exec, prepare or step.
    juce::String textRefusal_;
};
} // namespace plinova

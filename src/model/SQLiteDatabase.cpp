#include "model/SQLiteDatabase.h"

#include "model/OwnSchema.h"
#include "platform/ChildFileWithin.h"
#include "platform/OpenedRegularFile.h"
#include "platform/PathLength.h"
#include "platform/RegularFile.h"
#include "platform/SystemErrorText.h"
#include "platform/Utf8Text.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plinova
{
namespace
{
    // SQLite opens a database, its journal, its log and shared-memory files
    // (and their folder, to sync it) through the open() of its unix VFS. A
    // Set file comes from anywhere: this open never waits for a FIFO's or a
    // device's other side, and opens only a regular file or a folder,
    // checked through the descriptor, so a name swapped for a FIFO after the
    // program looked at it cannot hold a connection's open. The one device
    // SQLite reads, the system's random source, opens as before.
    int openForSqlite (const char* path, int flags, int mode)
    {
        if (path != nullptr && std::strcmp (path, "/dev/urandom") == 0)
            return ::open (path, flags, (mode_t) mode);
        return openWithoutBlocking (path, flags, (mode_t) mode, true);
    }

    // SQLite's unix file layer takes paths of up to 512 bytes (its
    // mxPathname) and follows every link in a path it is given; a database
    // whose full path is longer cannot be opened by it, though the system
    // opens it. Such a file is opened through a short path of a descriptor
    // of its folder, "/proc/self/fd/N/name", on this copy of the unix layer
    // that takes a full path as it is given: the unix one would follow the
    // descriptor's link back to the long path. Everything else is the unix
    // layer's own: the file is opened, locked and logged as any other, its
    // -wal, -shm and -journal beside it in the same folder.
    constexpr const char* folderVfsName = "plinova-folder";
    sqlite3_vfs folderVfs {};

    int fullPathnameAsGiven (sqlite3_vfs*, const char* name, int outBytes, char* out)
    {
        const auto length = std::strlen (name);
        if (name[0] != '/' || outBytes <= 0 || length >= (size_t) outBytes)
            return SQLITE_CANTOPEN;
        std::memcpy (out, name, length + 1);
        return SQLITE_OK;
    }

    void useCheckedOpenForSqlite()
    {
        static std::once_flag once;
        std::call_once (once, [] {
            auto* vfs = sqlite3_vfs_find ("unix");
            if (vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr)
                vfs->xSetSystemCall (vfs, "open", (sqlite3_syscall_ptr) &openForSqlite);
            if (vfs != nullptr)
            {
                folderVfs = *vfs;
                folderVfs.pNext = nullptr;
                folderVfs.zName = folderVfsName;
                folderVfs.xFullPathname = &fullPathnameAsGiven;
                sqlite3_vfs_register (&folderVfs, 0);
            }
        });
    }

    // The file a path names with every link followed, as SQLite's file layer
    // follows them (a file not there yet: in its folder so resolved); the
    // path as given when it cannot be resolved.
    juce::File resolvedFile (const juce::File& file)
    {
        char resolved[PATH_MAX];
        if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        {
            if (auto path = textFromUtf8 (resolved, std::strlen (resolved)))
                return juce::File (*path);
        }
        else if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
        {
            if (auto folder = textFromUtf8 (resolved, std::strlen (resolved)))
                return childFileNamed (juce::File (*folder), file.getFileName());
        }
        return file;
    }

    void execIgnoringResult (sqlite3* connection, const char* sql)
    {
        char* error = nullptr;
        sqlite3_exec (connection, sql, nullptr, nullptr, &error);
        if (error != nullptr)
            sqlite3_free (error);
    }

    // Settings every connection of the program gets, whatever its mode.
    void configureConnection (sqlite3* connection)
    {
        // "text" must be an identifier, never a string literal.
        sqlite3_db_config (connection, SQLITE_DBCONFIG_DQS_DML, 0, (int*) nullptr);
        sqlite3_db_config (connection, SQLITE_DBCONFIG_DQS_DDL, 0, (int*) nullptr);
        // The program's own schemas hold no triggers and no views. A file from
        // outside (a restored library, a Set someone sent) may bring some, and
        // they would run inside our own statements: an UPDATE firing a trigger
        // with a recursive query never ends, one inserting blobs fills the
        // disk, a view standing in for one of our tables runs whatever it
        // selects. So no connection runs either, and functions a schema names
        // are limited to the harmless ones. The other expressions a schema
        // stores (CHECKs, defaults, generated columns, index expressions) are
        // refused before a file from outside is used (OwnSchema).
        sqlite3_db_config (connection, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, (int*) nullptr);
        sqlite3_db_config (connection, SQLITE_DBCONFIG_ENABLE_VIEW, 0, (int*) nullptr);
        sqlite3_db_config (connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, (int*) nullptr);
        // Nothing the program runs may corrupt a file on purpose (writable
        // schema, journal off, raw page writes), whoever wrote the SQL.
        sqlite3_db_config (connection, SQLITE_DBCONFIG_DEFENSIVE, 1, (int*) nullptr);
        // No text, blob or row larger than the program's own ever are: an
        // expression a file brings (a zeroblob of a gigabyte) fails at once.
        sqlite3_limit (connection, SQLITE_LIMIT_LENGTH, SQLiteDatabase::maxValueBytes);
        sqlite3_busy_timeout (connection, SQLiteDatabase::busyTimeoutMs);
    }

    // Pages of a file from outside are checked as they are read, and never
    // mapped into memory.
    void hardenForOutsideFile (sqlite3* connection)
    {
        execIgnoringResult (connection, "PRAGMA cell_size_check = ON;");
        execIgnoringResult (connection, "PRAGMA mmap_size = 0;");
    }

    // The path part of an SQLite file URI: every byte but the unreserved ones
    // and the slashes percent-encoded.
    juce::String uriPath (const juce::String& path)
    {
        juce::String out;
        for (const char* p = path.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;
            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                out << (char) c;
            else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
                out << (char) c;
            else
                out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        }
        return out;
    }
} // namespace

SQLiteDatabase::~SQLiteDatabase()
{
    if (connection_ != nullptr && sqlite3_close (connection_) == SQLITE_OK)
        connection_ = nullptr;
}

void SQLiteDatabase::closeHalfOpened()
{
    if (connection_ != nullptr && sqlite3_close (connection_) == SQLITE_OK)
        connection_ = nullptr;
    if (connection_ == nullptr)
        folder_.reset();

    readOnly_ = false;
}

int SQLiteDatabase::longestPathBytes()
{
    useCheckedOpenForSqlite();
    // The pager refuses a database whose rollback journal's name, its own
    // with "-journal", would not fit the layer's paths.
    const auto* vfs = sqlite3_vfs_find ("unix");
    return vfs != nullptr ? vfs->mxPathname - 8 : 0;
}

bool SQLiteDatabase::openWithFlags (const juce::File& file, int flags, bool readOnly, bool immutable)
{
    if (! close())
        return false;

    openError_.clear();
    auto name = file.getFullPathName();
    const char* vfs = nullptr;
    juce::String through;
    const auto real = resolvedFile (file);
    if (const auto bytes = std::max (storedPathBytes (name), storedPathBytes (real.getFullPathName()));
        bytes > (size_t) longestPathBytes())
    {
        const auto tooLong = "its path is " + juce::String ((juce::int64) bytes) + " bytes long, more than the "
                             + juce::String (longestPathBytes()) + " bytes SQLite opens";
        FileDescriptor folder (::open (real.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (! folder.isOpen())
        {
            openError_ = tooLong + ", and its folder cannot be opened (" + systemErrorText (errno) + ")";
            return false;
        }
        name = "/proc/self/fd/" + juce::String (folder.get()) + "/" + real.getFileName();
        vfs = folderVfsName;
        folder_ = std::move (folder);
        through = " (tried through its folder: " + tooLong + ")";
    }
    if (immutable)
    {
        name = "file:" + uriPath (name) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    if (openWithFlags (name, flags, readOnly, vfs))
        return true;
    openError_ << through;
    return false;
}

bool SQLiteDatabase::openWithFlags (const juce::String& name, int flags, bool readOnly, const char* vfs)
{
    if (! close())
        return false;

    readOnly_ = false;
    useCheckedOpenForSqlite();
    const int rc = sqlite3_open_v2 (name.toRawUTF8(), &connection_, flags, vfs);
    if (rc != SQLITE_OK)
    {
        // SQLite's reason, taken before the half-opened connection goes.
        const char* message = connection_ != nullptr ? sqlite3_errmsg (connection_) : sqlite3_errstr (rc);
        const auto text = textFromUtf8 (message, std::strlen (message));
        openError_ = text ? *text : juce::String (sqlite3_errstr (rc));
        closeHalfOpened();
        return false;
    }

    configureConnection (connection_);
    readOnly_ = readOnly;
    return true;
}

bool SQLiteDatabase::open (const juce::File& file)
{
    // A FIFO, a device or a folder under a database's name would block the
    // open or be treated as a database; only a regular file (or none, to be
    // created) is opened.
    if (file.exists() && ! isRegularFile (file))
    {
        close();
        openError_ = "it is not a regular file";
        return false;
    }

    if (! openWithFlags (file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, false))
        return false;

    execIgnoringResult (connection_, "PRAGMA foreign_keys = ON;");
    execIgnoringResult (connection_, "PRAGMA journal_mode = WAL;");
    execIgnoringResult (connection_, "PRAGMA synchronous = NORMAL;");
    return true;
}

bool SQLiteDatabase::openReadOnly (const juce::File& file)
{
    // A read-only connection on a WAL file creates the -wal and -shm siblings
    // with the database file's permissions. On a write-protected file they
    // would stay write-protected and block every later writer once the file
    // is writable again; in a folder we cannot write to they cannot be
    // created at all. When no log exists and we could not write one, no
    // writer can be active either: read the file as it stands.
    const bool canWrite = ::access (file.getFullPathName().toRawUTF8(), W_OK) == 0
                          && ::access (file.getParentDirectory().getFullPathName().toRawUTF8(), W_OK) == 0;
    return openReadOnlyAsItStands (file, ! canWrite);
}

bool SQLiteDatabase::openForProbe (const juce::File& file)
{
    return openReadOnlyAsItStands (file, true);
}

bool SQLiteDatabase::openReadOnlyAsItStands (const juce::File& file, bool whenNoLog)
{
    if (! isRegularFile (file))
    {
        close();
        openError_ = file.exists() ? "it is not a regular file" : "it is not there";
        return false;
    }

    const bool logExists = siblingFileWithin (file, file.getFileName() + "-wal").exists();
    return openWithFlags (file, SQLITE_OPEN_READONLY, true, ! logExists && whenNoLog);
}

bool SQLiteDatabase::openInMemory()
{
    return openWithFlags (juce::String (":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, nullptr);
}

bool SQLiteDatabase::openVerified (const juce::File& file, bool readOnly, const OwnSchema& own,
                                   juce::String* foreignObject)
{
    if (foreignObject != nullptr)
        foreignObject->clear();

    // The schema is held against the program's own before anything else
    // runs: on a read-only connection, since a read-write one would switch
    // the file's journal at once and its integrity check would evaluate
    // every CHECK constraint the file holds.
    if (! openReadOnly (file))
        return false;
    hardenForOutsideFile (connection_);
    juce::String foreign;
    if (! own.admits (*this, foreign))
    {
        if (foreignObject != nullptr)
            *foreignObject = foreign;
        closeHalfOpened();
        return false;
    }
    if (! readOnly)
    {
        if (! open (file))
            return false;
        hardenForOutsideFile (connection_);
    }

    if (juce::String problem; quickCheck (problem))
        return true;

    closeHalfOpened();
    return false;
}

bool SQLiteDatabase::setTriggersEnabled (bool enabled)
{
    if (connection_ == nullptr)
        return false;

    int now = -1;
    sqlite3_db_config (connection_, SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, &now);
    return now == (enabled ? 1 : 0);
}

bool SQLiteDatabase::close()
{
    if (connection_ == nullptr)
    {
        readOnly_ = false;
        return true;
    }

    if (sqlite3_close (connection_) != SQLITE_OK)
        return false;

    connection_ = nullptr;
    folder_.reset();
    readOnly_ = false;
    return true;
}

bool SQLiteDatabase::checkpointLog (juce::String& problem)
{
    problem.clear();
    if (connection_ == nullptr || readOnly_)
        return true;

    // A reader inside a read transaction holds back the pages written after
    // its snapshot, and TRUNCATE waits for it through the busy handler. When
    // the wait runs out the checkpoint still copies what it can; with every
    // page copied and only the emptying of the log refused, the file holds
    // it all.
    int logPages = -1, copiedPages = -1;
    const int rc = sqlite3_wal_checkpoint_v2 (connection_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logPages, &copiedPages);
    if (rc == SQLITE_OK || (rc == SQLITE_BUSY && logPages >= 0 && copiedPages == logPages))
        return true;

    problem = juce::String (juce::jmax (0, copiedPages)) + " of " + juce::String (juce::jmax (0, logPages))
              + " log pages copied (" + lastErrorMessage() + ")";
    return false;
}

bool SQLiteDatabase::quickCheck (juce::String& problem)
{
    problem.clear();
    auto check = prepare ("PRAGMA quick_check;");
    if (! check.isValid() || ! check.step())
    {
        problem = lastErrorMessage();
        return false;
    }
    const auto result = check.columnText (0);
    if (result == "ok")
        return true;

    // The check reports damage to the file's pages under a line of its own,
    // "*** in database main ***", and then one problem a line; damage to an
    // index or a row is one problem a row, without that line.
    juce::String first;
    for (const auto& line : juce::StringArray::fromLines (result))
    {
        const auto trimmed = line.trim();
        if (trimmed.isNotEmpty() && ! (trimmed.startsWith ("*** in database ") && trimmed.endsWith (" ***")))
        {
            first = trimmed;
            break;
        }
    }
    problem = juce::String (sqlite3_errstr (SQLITE_CORRUPT)) + (first.isNotEmpty() ? ": " + first : juce::String());
    return false;
}

bool SQLiteDatabase::exec (const juce::String& script)
{
    if (connection_ == nullptr)
        return false;

    textRefusal_ = {};
    char* error = nullptr;
    const int rc = sqlite3_exec (connection_, script.toRawUTF8(), nullptr, nullptr, &error);
    if (error != nullptr)
        sqlite3_free (error);

    return rc == SQLITE_OK;
}

SQLiteStatement SQLiteDatabase::prepare (const juce::String& sql)
{
    if (connection_ == nullptr)
        return {};

    textRefusal_ = {};
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2 (connection_, sql.toRawUTF8(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr)
    {
        if (statement != nullptr)
            sqlite3_finalize (statement);
        return {};
    }

    return SQLiteStatement (connection_, statement, &textRefusal_);
}

bool SQLiteDatabase::beginImmediate() { return exec ("BEGIN IMMEDIATE;"); }
bool SQLiteDatabase::commit() { return exec ("COMMIT;"); }
bool SQLiteDatabase::rollback() { return exec ("ROLLBACK;"); }

int64_t SQLiteDatabase::lastInsertRowId() const
{
    return connection_ != nullptr ? (int64_t) sqlite3_last_insert_rowid (connection_) : 0;
}

juce::String SQLiteDatabase::lastErrorMessage() const
{
    if (connection_ == nullptr)
        return openError_.isNotEmpty() ? openError_ : juce::String ("database not open");
    if (textRefusal_.isNotEmpty())
        return textRefusal_;

    // SQLite's message may quote names from the file.
    const char* message = sqlite3_errmsg (connection_);
    if (auto text = textFromUtf8 (message, std::strlen (message)))
        return *text;
    const int code = sqlite3_extended_errcode (connection_);
    return juce::String (sqlite3_errstr (code)) + " (SQLite error " + juce::String (code) + ")";
}
} // namespace plinova

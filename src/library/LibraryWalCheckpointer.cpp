/*
 * Moves log copying off the writer's commits: the commit hook sets a flag under the mutex and
 * wakes the background thread, which runs the checkpoint on a connection of its own. Attaching
 * starts the thread before it installs the hook, and detaching removes the hook before it stops
 * the thread.
 */
#include "library/LibraryWalCheckpointer.h"

#include "model/SQLiteDatabase.h"

#include <sqlite3.h>

#include <algorithm>

namespace plinova
{
// At least one page, so zero or a negative value asks for a checkpoint after each commit that
// leaves pages in the log.
LibraryWalCheckpointer::LibraryWalCheckpointer (int thresholdPages) : thresholdPages_ (std::max (thresholdPages, 1))
{
}

LibraryWalCheckpointer::~LibraryWalCheckpointer()
{
    detach();
}

void LibraryWalCheckpointer::attach (SQLiteDatabase& writer, const juce::File& databaseFile)
{
    // Assigning to a thread that is still joinable would terminate the program, so an earlier
    // attachment ends first.
    detach();
    if (! writer.isOpen() || writer.isReadOnly())
        return;
    writer_ = &writer;
    databaseFile_ = databaseFile;
    {
        std::lock_guard<std::mutex> lock (mutex_);
        requested_ = false;
        stop_ = false;
    }
    thread_ = std::thread ([this] { threadLoop(); });
    // Replaces SQLite's automatic checkpoint, which is itself a commit hook.
    sqlite3_wal_hook (writer.handle(), &LibraryWalCheckpointer::onCommit, this);
}

void LibraryWalCheckpointer::detach()
{
    if (writer_ == nullptr)
        return;
    if (writer_->isOpen())
    {
        // The hook holds a raw pointer to this object, so it goes before the thread does.
        sqlite3_wal_hook (writer_->handle(), nullptr, nullptr);
        sqlite3_wal_autocheckpoint (writer_->handle(), defaultThresholdPages);
    }
    {
        std::lock_guard<std::mutex> lock (mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    writer_ = nullptr;
}

int LibraryWalCheckpointer::onCommit (void* self, sqlite3*, const char*, int logPages)
{
    auto& owner = *static_cast<LibraryWalCheckpointer*> (self);
    if (logPages >= owner.thresholdPages_)
    {
        {
            std::lock_guard<std::mutex> lock (owner.mutex_);
            owner.requested_ = true;
        }
        owner.wake_.notify_one();
    }
    return SQLITE_OK;
}

void LibraryWalCheckpointer::threadLoop()
{
    juce::Thread::setCurrentThreadName ("plinova-wal-checkpoint");
    // Opened on first use: a library that never grows its log costs no
    // second connection. Never created: a database that has gone stays gone.
    sqlite3* connection = nullptr;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (mutex_);
            wake_.wait (lock, [this] { return stop_ || requested_; });
            if (stop_)
                break;
            // Cleared before the checkpoint runs: commits arriving meanwhile set it again and
            // together cause one more pass.
            requested_ = false;
        }
        // A connection learns that the file is in WAL mode from its first
        // read; until then a checkpoint does nothing.
        if (connection == nullptr
            && (sqlite3_open_v2 (databaseFile_.getFullPathName().toRawUTF8(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
                || sqlite3_exec (connection, "PRAGMA schema_version;", nullptr, nullptr, nullptr) != SQLITE_OK))
        {
            // SQLite can hand back a handle even when opening fails, so it is closed here; the
            // next request tries again.
            sqlite3_close (connection);
            connection = nullptr;
            continue;
        }
        int logFrames = 0, copiedFrames = 0;
        const int rc = sqlite3_wal_checkpoint_v2 (connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
        if (rc == SQLITE_OK || rc == SQLITE_BUSY)
        {
            checkpointsRun_.fetch_add (1);
            // SQLite reports -1 frames when there is no log to copy.
            framesCheckpointed_.fetch_add (std::max (copiedFrames, 0));
        }
    }
    sqlite3_close (connection);
}
} // namespace plinova

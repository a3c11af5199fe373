#include "model/BackgroundWalCheckpointer.h"

#include "model/SQLiteDatabase.h"

#include <sqlite3.h>

namespace plinova
{
BackgroundWalCheckpointer::BackgroundWalCheckpointer (int limitPages) : limitPages_ (juce::jmax (1, limitPages))
{
}

BackgroundWalCheckpointer::~BackgroundWalCheckpointer()
{
    detach();
}

bool BackgroundWalCheckpointer::attach (SQLiteDatabase& db, const juce::File& file)
{
    detach();
    if (! db.isOpen() || db.isReadOnly())
        return false;
    quit_ = false;
    wanted_ = false;
    try
    {
        thread_ = std::thread ([this, file] { run (file); });
    }
    catch (...)
    {
        return false;
    }
    watched_ = &db;
    sqlite3_wal_hook (db.handle(), &BackgroundWalCheckpointer::onCommit, this);
    return true;
}

void BackgroundWalCheckpointer::detach()
{
    if (watched_ != nullptr)
    {
        if (watched_->isOpen())
            sqlite3_wal_autocheckpoint (watched_->handle(), defaultLimitPages); // replaces our hook
        watched_ = nullptr;
    }
    if (thread_.joinable())
    {
        {
            std::lock_guard<std::mutex> lock (mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

int BackgroundWalCheckpointer::onCommit (void* self, sqlite3*, const char*, int logPages)
{
    auto& checkpointer = *static_cast<BackgroundWalCheckpointer*> (self);
    if (logPages >= checkpointer.limitPages_)
    {
        {
            std::lock_guard<std::mutex> lock (checkpointer.mutex_);
            checkpointer.wanted_ = true;
        }
        checkpointer.wake_.notify_one();
    }
    return SQLITE_OK;
}

void BackgroundWalCheckpointer::run (juce::File file)
{
    juce::Thread::setCurrentThreadName ("Plinova log checkpoint");
    SQLiteDatabase connection;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (mutex_);
            wake_.wait (lock, [this] { return quit_ || wanted_; });
            if (quit_)
                break;
            wanted_ = false;
        }
        if (! connection.isOpen() && ! connection.open (file))
            continue;
        // Passive: copies what no reader still needs, takes no lock the
        // writer waits on; the writer starts the log over once it is all in.
        if (sqlite3_wal_checkpoint_v2 (connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
            checkpointsRun_.fetch_add (1, std::memory_order_release);
    }
    connection.close();
}
} // namespace plinova

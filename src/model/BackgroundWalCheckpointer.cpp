/*
 * Runs SQLite log checkpoints on a separate thread with a connection of its own. A hook on the
 * watched connection compares the log's size with the limit after a commit and raises a flag that
 * the thread waits for. Detaching gives the connection its automatic checkpoints back before the
 * thread is told to quit. Each attach that starts a thread gives it a new state, so a thread left
 * over from before does not react to the new flags.
 */
#include "model/BackgroundWalCheckpointer.h"

#include "model/SQLiteDatabase.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace plinova
{
// What the checkpointer and its thread share; the thread holds nothing else.
struct BackgroundWalCheckpointer::State
{
    std::mutex mutex;
    std::condition_variable wake;
    // A flag, not a count: several commits past the limit during one checkpoint lead to a single
    // further run.
    bool wanted = false;
    bool quit = false;
    std::function<void()> hook; // under mutex
    std::atomic<uint64_t> checkpointsRun { 0 };

    void run (const juce::File& file)
    {
        juce::Thread::setCurrentThreadName ("Plinova log checkpoint");
        SQLiteDatabase connection;
        for (;;)
        {
            std::function<void()> before;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return quit || wanted; });
                // Tested before the request is taken, so a checkpoint still wanted at the stop is
                // dropped.
                if (quit)
                    break;
                // Cleared before the checkpoint starts, so a commit that arrives during it can ask
                // for another.
                wanted = false;
                before = hook;
            }
            if (before)
                before();
            // The connection opens on the first request and is kept for later ones. A failed open
            // drops this request, and the next one tries again.
            if (! connection.isOpen() && ! connection.open (file))
                continue;
            // Passive: copies what no reader still needs, takes no lock the
            // writer waits on; the writer starts the log over once it is all in.
            if (sqlite3_wal_checkpoint_v2 (connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
                checkpointsRun.fetch_add (1, std::memory_order_release);
        }
        connection.close();
    }
};

BackgroundWalCheckpointer::BackgroundWalCheckpointer (int limitPages)
    : limitPages_ (juce::jmax (1, limitPages)), state_ (std::make_shared<State>())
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
    // A thread left running by an earlier detach keeps the state it had.
    auto state = std::make_shared<State>();
    // The hook and the count carry over, so checkpointsRun does not fall back to zero on a new
    // attach.
    state->hook = state_->hook;
    state->checkpointsRun.store (state_->checkpointsRun.load());
    try
    {
        thread_.start (state, [file] (State& s) { s.run (file); });
    }
    catch (...)
    {
        return false;
    }
    // Replaced only once the thread has started; after a failed start the connection still has its
    // own checkpointing.
    state_ = std::move (state);
    watched_ = &db;
    // SQLite keeps one such hook per connection, so this displaces the automatic checkpoint. It
    // holds a plain pointer to this object, which must therefore detach before it goes away.
    sqlite3_wal_hook (db.handle(), &BackgroundWalCheckpointer::onCommit, this);
    return true;
}

void BackgroundWalCheckpointer::detach()
{
    detachWithin (stopTimeoutMs);
}

bool BackgroundWalCheckpointer::detachWithin (int timeoutMs)
{
    if (watched_ != nullptr)
    {
        // The watched object must still exist here, even if its connection has been closed.
        if (watched_->isOpen())
            sqlite3_wal_autocheckpoint (watched_->handle(), defaultLimitPages); // replaces our hook
        watched_ = nullptr;
    }
    if (thread_.empty())
        return true;
    {
        std::lock_guard<std::mutex> lock (state_->mutex);
        state_->quit = true;
    }
    state_->wake.notify_all();
    if (thread_.joinEndedLeavingTheRest (timeoutMs))
        return true;
    juce::Logger::writeToLog ("[sqlite] log checkpoint thread left running, stuck in a checkpoint");
    return false;
}

uint64_t BackgroundWalCheckpointer::checkpointsRun() const noexcept
{
    return state_->checkpointsRun.load (std::memory_order_acquire);
}

void BackgroundWalCheckpointer::setCheckpointHook (std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock (state_->mutex);
    state_->hook = std::move (hook);
}

// Runs on the committing thread, so it only raises the flag. With a limit of 1000, a log of 999
// pages does nothing and one of 1000 wakes the thread. Any result other than SQLITE_OK would
// surface as an error from the statement that committed.
int BackgroundWalCheckpointer::onCommit (void* self, sqlite3*, const char*, int logPages)
{
    auto& checkpointer = *static_cast<BackgroundWalCheckpointer*> (self);
    if (logPages >= checkpointer.limitPages_)
    {
        auto& state = *checkpointer.state_;
        {
            std::lock_guard<std::mutex> lock (state.mutex);
            state.wanted = true;
        }
        state.wake.notify_one();
    }
    return SQLITE_OK;
}
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct sqlite3;

namespace plinova
{
class SQLiteDatabase;

// Moves one read-write connection's log checkpoints onto a thread of their
// own. SQLite otherwise copies the log into the file inside the commit that
// fills it past the limit, with the file syncs that go with it: on a busy disk
// that stalls the committing (message) thread for a hundred milliseconds or
// more. Attached, the connection's commits only note the log's size; past the
// limit the thread runs a passive checkpoint on its own connection, which
// neither waits for nor blocks the writer.
//
// Detach before the watched connection closes, so that its close stays the
// file's last and folds the log in as usual.
class BackgroundWalCheckpointer
{
public:
    static constexpr int defaultLimitPages = 1000; // SQLite's own auto-checkpoint limit

    explicit BackgroundWalCheckpointer (int limitPages = defaultLimitPages);
    ~BackgroundWalCheckpointer();

    BackgroundWalCheckpointer (const BackgroundWalCheckpointer&) = delete;
    BackgroundWalCheckpointer& operator= (const BackgroundWalCheckpointer&) = delete;

    // Watches `db` (open read-write on `file`). False, and the connection keeps
    // checkpointing in its commits, when the thread cannot start.
    bool attach (SQLiteDatabase& db, const juce::File& file);
    // Hands checkpoints back to the connection's commits and stops the thread.
    void detach();

    bool isAttached() const noexcept { return watched_ != nullptr; }
    // Passive checkpoints the thread has run.
    uint64_t checkpointsRun() const noexcept { return checkpointsRun_.load (std::memory_order_acquire); }

private:
    static int onCommit (void* self, ::sqlite3*, const char* schema, int logPages);
    void run (juce::File file);

    const int limitPages_;
    SQLiteDatabase* watched_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool quit_ = false;
    std::atomic<uint64_t> checkpointsRun_ { 0 };
};
} // namespace plinova

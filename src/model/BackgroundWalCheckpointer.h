#pragma once

#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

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
    // Hands checkpoints back to the connection's commits and stops the thread,
    // as detachWithin (stopTimeoutMs).
    void detach();
    // The same, waiting for a checkpoint in progress within `timeoutMs`;
    // false when it still runs then (stuck on a drive that no longer
    // answers): the thread is left running with its own connection, holding
    // nothing of this object, and the log stays for the next open to fold in.
    bool detachWithin (int timeoutMs);
    static constexpr int stopTimeoutMs = 4000;

    bool isAttached() const noexcept { return watched_ != nullptr; }
    // Passive checkpoints the thread has run.
    uint64_t checkpointsRun() const noexcept;

    // Tests: called on the thread before each checkpoint.
    void setCheckpointHook (std::function<void()> hook);

private:
    struct State;

    static int onCommit (void* self, ::sqlite3*, const char* schema, int logPages);

    const int limitPages_;
    SQLiteDatabase* watched_ = nullptr;
    std::shared_ptr<State> state_;
    EndSignalledThreads<State> thread_;
};
} // namespace plinova

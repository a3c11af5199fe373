#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plinova
{
class SQLiteDatabase;

// Keeps write-ahead-log checkpoints away from the thread that writes the
// database. SQLite's own automatic checkpoint runs inside the commit that
// grows the log past its limit, copying megabytes and syncing the file on
// the message thread. Attached, the writer's automatic checkpoint is off and
// the commit only notes the log's size; past the threshold a background
// thread, with a connection of its own, copies the log back into the
// database with a passive checkpoint, which never waits for or blocks the
// writer or readers. The writer reuses the log from its start once a
// checkpoint has caught up.
class LibraryWalCheckpointer
{
public:
    static constexpr int defaultThresholdPages = 1000;

    explicit LibraryWalCheckpointer (int thresholdPages = defaultThresholdPages);
    ~LibraryWalCheckpointer();

    LibraryWalCheckpointer (const LibraryWalCheckpointer&) = delete;
    LibraryWalCheckpointer& operator= (const LibraryWalCheckpointer&) = delete;

    // Writer's thread. `writer` is open on `databaseFile` and outlives the
    // attachment (detach before closing it).
    void attach (SQLiteDatabase& writer, const juce::File& databaseFile);
    // Writer's thread: waits for a running checkpoint, closes the background
    // connection and gives the writer its automatic checkpoint back.
    void detach();

    bool isAttached() const noexcept { return writer_ != nullptr; }
    // Checkpoints the background thread has run, and log frames they copied.
    int checkpointsRun() const noexcept { return checkpointsRun_.load(); }
    int64_t framesCheckpointed() const noexcept { return framesCheckpointed_.load(); }

private:
    static int onCommit (void* self, struct sqlite3*, const char* schema, int logPages);
    void threadLoop();

    const int thresholdPages_;
    SQLiteDatabase* writer_ = nullptr;
    juce::File databaseFile_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::atomic<int> checkpointsRun_ { 0 };
    std::atomic<int64_t> framesCheckpointed_ { 0 };
};
} // namespace plinova

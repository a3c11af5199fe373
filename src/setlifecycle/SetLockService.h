#pragma once

#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

namespace plinova
{
class InstanceIdentity;

// Marks, with one small JSON file per Set in the folder instances/locks, which
// running instance holds a Set for writing. Keeps the table of locks this
// instance holds, refreshes their heartbeats, notices take-overs and removes its
// own lock files when a Set is closed. Called on the message thread; the critical
// section only guards the table, and files are read and written outside it. The
// periodic heartbeat rewrite runs on a thread of its own ("Plinova lock refresher"),
// since replacing a file can stall for milliseconds on a busy disk; a second lock
// keeps its file writes apart from the message thread's.
class SetLockService
{
public:
    enum class LockMode
    {
        None = 0,
        ReadWrite = 1,
        ReadOnly = 2,
        PlaybackOnly = 3,
        TemporaryCopy = 4
    };

    static juce::String lockModeText (LockMode mode);
    static LockMode parseLockMode (const juce::String& text);

    // The content of one lock file. An empty instanceId means no lock.
    struct LockInfo
    {
        juce::String instanceId;
        int instanceNumber = 0;
        juce::String instanceName;
        juce::int64 pid = 0;
        juce::String host;
        juce::String setPath;
        juce::String stableSetId;
        LockMode lockMode = LockMode::None;
        juce::int64 acquiredAt = 0;
        juce::int64 heartbeatAt = 0;
        int schemaVersion = 1;

        juce::var toJson() const;
        static LockInfo fromJson (const juce::var& json);
    };

    enum class AcquireStatus
    {
        Acquired = 0,
        RecoveredStale = 1,
        HeldByOther = 2,
        Failed = 3
    };

    struct AcquireResult
    {
        AcquireStatus status = AcquireStatus::Failed;
        LockInfo info;     // the lock now in the file, held by this instance
        LockInfo holder;   // the live holder (HeldByOther)
        LockInfo previous; // the lock that was replaced (RecoveredStale, take-over)
        juce::String message;
    };

    SetLockService();
    ~SetLockService();
    SetLockService (const SetLockService&) = delete;
    SetLockService& operator= (const SetLockService&) = delete;

    // Called on the thread running checkOwnership, outside the table lock, once per
    // lost lock in path-key order: (the new holder's Set file, the new holder).
    std::function<void (const juce::File&, const LockInfo&)> onLockLost;

    void initialise (const juce::File& locksFolder, const InstanceIdentity* identity);

    AcquireResult acquire (const juce::File& setFile, const juce::String& stableSetId, LockMode mode);
    AcquireResult forceTakeOver (const juce::File& setFile, const juce::String& stableSetId, LockMode mode);

    void release (const juce::File& setFile);
    // Deletes every held lock file that still names this instance, the
    // refresher stopped first (stopRefresherWithin); one left running does
    // not hold the release.
    void releaseAll();
    // Asks the refresher thread to rewrite the heartbeat of every held lock that
    // still names this instance; returns at once.
    void refreshHeartbeats();
    // The same rewrite on the calling thread.
    void refreshHeartbeatsNow();
    void checkOwnership();

    // Stops the refresher, waiting for a rewrite in progress within
    // `timeoutMs`; false when it still runs then (stuck in the write of a
    // lock file on a share that no longer answers): it is left running,
    // holding nothing of the service, and a rewrite of it that ends after
    // the lock was released takes its file back.
    bool stopRefresherWithin (int timeoutMs);
    static constexpr int refresherStopTimeoutMs = 4000;

    // Tests: called on the refresher's thread with each lock file before it
    // is rewritten.
    void setRefreshHook (std::function<void (const juce::File&)> hook);

    LockInfo readLock (const juce::File& setFile) const;
    bool isStale (const LockInfo& info) const;

    juce::File lockFileFor (const juce::File& setFile) const;
    static juce::String pathKey (const juce::File& setFile);
    // The hash behind pathKey, over a path already in comparison form.
    static juce::String pathKeyOfText (const juce::String& normalisedPath);

    // How many locks the table holds (for the owner's diagnostics).
    int heldLockCount() const;

    static bool readLockFile (const juce::File& file, LockInfo& info);
    // False when the file cannot be written, with the system's error number
    // in `error` when one is given.
    static bool writeLockFile (const juce::File& file, const LockInfo& info, int* error = nullptr);
    LockInfo makeLockInfo (const juce::File& setFile, const juce::String& stableSetId, LockMode mode) const;
    static bool isProcessAlive (juce::int64 pid);

    static constexpr const char* notInitialisedMessage = "SetLockService used before initialise()";
    static constexpr const char* refreshOwnFailedMessage = "Failed to refresh own lock";
    static constexpr const char* writeFailedMessage = "Failed to write lock file";
    static constexpr const char* takeOverFailedMessage = "Failed to write lock file during forceTakeOver";
    // A failure's message names the locks folder and the system's reason after
    // one of the texts above: "<text> in <folder> (<reason>)".

private:
    bool isInitialised (AcquireResult& result) const; // fills the failure when not
    static AcquireResult heldBy (const LockInfo& holder);
    bool namesThisInstance (const LockInfo& info) const;
    juce::String ownHost() const;
    void remember (const juce::String& key, const juce::File& lockFile);
    void deleteIfOwn (const juce::File& lockFile);

    // Writes a record of this instance over a lock file and reads it back: the
    // answer names whoever the file holds afterwards. A write that fails
    // leaves the system's error number in `error` (0 when the write was done
    // but nothing could be read back).
    bool replaceAndConfirm (const juce::File& lockFile, const LockInfo& record, LockInfo& nowInFile, int& error) const;
    juce::String writeFailure (const char* what, int error) const;

    void deleteIfOwnUnlocked (const juce::File& lockFile);

    struct Shared;
    struct Refresher;

    juce::File locksFolder_;
    const InstanceIdentity* identity_ = nullptr;
    // The table and the file lock, shared with the refresher.
    std::shared_ptr<Shared> shared_;
    EndSignalledThreads<Refresher> refresher_;
    bool refresherLeftRunning_ = false; // a stop left one running: it may hold the file lock
};
} // namespace plinova

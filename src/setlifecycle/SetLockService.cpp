/*
 * Decides which running instance may write a Set, by means of one lock file per Set that names its
 * holder. Taking a lock writes a record, reads it back, and enters the file in a table only if it
 * still names this instance. Releasing, heartbeats and the ownership check all work from that
 * table. The table and the file lock live in a shared block, so a refresher thread stuck in a
 * write can outlive the service. Where both locks are needed, the file lock is taken first and the
 * table lock inside it. Call initialise before acquiring.
 */
#include "setlifecycle/SetLockService.h"
#include "platform/SystemErrorText.h"

#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace plinova
{
namespace
{
// The position is the LockMode value, so both must keep the same order: ReadOnly is 2 and gives
// "read_only". These texts are stored in the lock files, so changing one makes existing files read
// as None.
constexpr std::array<const char*, 5> lockModeTexts { "none", "read_write", "read_only", "playback_only", "temporary_copy" };

juce::File fileFromStoredPath (const juce::String& path)
{
    // The path comes from a lock file and may be empty or relative; juce::File expects an absolute
    // one, so anything else becomes an empty file.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

// What the service and its refresher share; the refresher holds nothing else.
struct SetLockService::Shared
{
    mutable juce::CriticalSection tableLock;
    std::map<juce::String, juce::File> table;
    std::mutex fileLock; // one writer of lock files at a time within the process
    // The identity is copied here rather than pointed to, so a refresher that outlives the service
    // never reaches for an InstanceIdentity that may be gone.
    bool hasIdentity = false;
    juce::String instanceId;
    std::function<void (const juce::File&)> refreshHook; // under tableLock

    bool isHeld (const juce::String& key, const juce::File& lockFile) const
    {
        const juce::ScopedLock sl (tableLock);
        const auto it = table.find (key);
        // The file is compared as well as the key, so an entry made anew under another locks
        // folder does not pass for the old one.
        return it != table.end() && it->second == lockFile;
    }

    bool namesUs (const LockInfo& info) const { return hasIdentity && info.instanceId == instanceId; }

    // Runs on the refresher's thread, or on the caller's through refreshHeartbeatsNow. It works
    // from a copy of the table, takes the file lock anew for each file, and checks each entry
    // again before writing.
    void refreshHeartbeats()
    {
        std::vector<std::pair<juce::String, juce::File>> held;
        std::function<void (const juce::File&)> hook;
        {
            // Held only for copying, so that slow disk writes never block a caller who needs the
            // table.
            const juce::ScopedLock sl (tableLock);
            for (const auto& entry : table)
                held.emplace_back (entry.first, entry.second);
            hook = refreshHook;
        }

        for (const auto& [key, lockFile] : held)
        {
            // Under the file lock, and only while the entry is still held, so a release
            // or a loss noticed meanwhile is never undone by a late rewrite.
            const std::lock_guard<std::mutex> files (fileLock);
            if (! isHeld (key, lockFile))
                continue;

            LockInfo info;
            // A missing or unreadable file is left as it is; the heartbeat does not create it
            // again.
            if (! readLockFile (lockFile, info))
                continue;
            // Another instance has taken this lock: writing now would take it back. checkOwnership
            // reports the loss.
            if (hasIdentity && ! namesUs (info))
                continue;
            // Only the heartbeat changes; the rest of the record, acquiredAt included, is written
            // back as read.
            info.heartbeatAt = instancefiles::nowMs();
            if (hook)
                hook (lockFile);
            writeLockFile (lockFile, info); // a failure is retried at the next heartbeat

            // The release at the program's end does not wait for a rewrite
            // stuck in its write: should the write end after that release,
            // the file it brought back goes again.
            LockInfo now;
            if (! isHeld (key, lockFile) && readLockFile (lockFile, now) && namesUs (now))
                lockFile.deleteFile();
        }
    }
};

// The refresher's thread: rewrites the heartbeats each time it is woken,
// until asked to end.
struct SetLockService::Refresher
{
    explicit Refresher (std::shared_ptr<Shared> sharedIn) : shared (std::move (sharedIn)) {}

    void run()
    {
        juce::Thread::setCurrentThreadName ("Plinova lock refresher");
        for (;;)
        {
            // Signals that arrive during a rewrite merge into one, so a slow disk leads to one
            // further round and not to a queue of them.
            wake.wait (-1);
            // Tested right after waking, so a request to end does not start another round of
            // writes.
            if (exit.load())
                break;
            shared->refreshHeartbeats();
        }
    }

    // Owning a share keeps the table and the locks alive for a thread that was left running after
    // the service was destroyed.
    const std::shared_ptr<Shared> shared;
    juce::WaitableEvent wake; // auto-reset
    std::atomic<bool> exit { false };
};

SetLockService::SetLockService() : shared_ (std::make_shared<Shared>()) {}

// Only ends the thread, waiting up to refresherStopTimeoutMs. Held lock files stay on disk unless
// releaseAll was called before.
SetLockService::~SetLockService()
{
    stopRefresherWithin (refresherStopTimeoutMs);
}

bool SetLockService::stopRefresherWithin (int timeoutMs)
{
    if (refresher_.empty())
        return true;
    // Asked to end after its rewrite.
    refresher_.latest().worker().exit.store (true);
    // The signal must follow the flag. The other way round, the thread could wake, see no request,
    // finish a round and then wait without end.
    refresher_.latest().worker().wake.signal();
    const bool stopped = refresher_.joinEndedLeavingTheRest (timeoutMs);
    // Once set this stays set: a later stop that succeeds says nothing about an earlier thread
    // that may still hold the file lock.
    refresherLeftRunning_ = refresherLeftRunning_ || ! stopped;
    if (! stopped)
        juce::Logger::writeToLog ("[locks] the lock refresher did not stop within " + juce::String (timeoutMs)
                                  + " ms (a lock file's write stuck?): left running");
    return stopped;
}

void SetLockService::setRefreshHook (std::function<void (const juce::File&)> hook)
{
    // refreshHeartbeats copies the hook under the same lock; a round already under way goes on
    // with the copy it took.
    const juce::ScopedLock sl (shared_->tableLock);
    shared_->refreshHook = std::move (hook);
}

juce::String SetLockService::lockModeText (LockMode mode)
{
    const auto value = (int) mode;
    // A value outside the table, such as 7, gives "none" instead of reading past the end.
    return lockModeTexts[value >= 0 && value < (int) lockModeTexts.size() ? (size_t) value : 0];
}

// The match is exact, case included; unknown or empty text gives None.
SetLockService::LockMode SetLockService::parseLockMode (const juce::String& text)
{
    for (size_t i = 0; i < lockModeTexts.size(); ++i)
        if (text == lockModeTexts[i])
            return (LockMode) i;
    return LockMode::None;
}

// The keys must match those in fromJson, since other instances read these files. Both times are
// stored as text.
juce::var SetLockService::LockInfo::toJson() const
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("schema_version", 1);
    o->setProperty ("instance_id", instanceId);
    o->setProperty ("instance_number", instanceNumber);
    o->setProperty ("instance_name", instanceName);
    o->setProperty ("pid", pid);
    o->setProperty ("host", host);
    o->setProperty ("set_path", setPath);
    o->setProperty ("stable_set_id", stableSetId);
    o->setProperty ("lock_mode", lockModeText (lockMode));
    o->setProperty ("acquired_at", instancefiles::timeText (acquiredAt));
    o->setProperty ("heartbeat_at", instancefiles::timeText (heartbeatAt));
    return juce::var (o.get());
}

SetLockService::LockInfo SetLockService::LockInfo::fromJson (const juce::var& json)
{
    using namespace instancefiles;
    LockInfo info;
    // Anything but a JSON object gives a record with an empty instanceId, which counts as no lock.
    if (json.getDynamicObject() == nullptr)
        return info;

    info.instanceId = readString (json, "instance_id");
    info.instanceNumber = readInt (json, "instance_number");
    info.instanceName = readString (json, "instance_name");
    info.pid = readInt64 (json, "pid");
    info.host = readString (json, "host");
    info.setPath = readString (json, "set_path");
    info.stableSetId = readString (json, "stable_set_id");
    info.lockMode = parseLockMode (readString (json, "lock_mode"));
    info.acquiredAt = parseTimeText (readString (json, "acquired_at"));
    info.heartbeatAt = parseTimeText (readString (json, "heartbeat_at"));
    info.schemaVersion = readInt (json, "schema_version");
    if (info.schemaVersion == 0)
        info.schemaVersion = 1;
    return info;
}

// The identity is not owned and must stay valid as long as the service uses it. With no identity
// or an empty folder, acquire and forceTakeOver fail with notInitialisedMessage.
void SetLockService::initialise (const juce::File& locksFolder, const InstanceIdentity* identity)
{
    locksFolder_ = locksFolder;
    identity_ = identity;
    {
        const juce::ScopedLock sl (shared_->tableLock);
        shared_->hasIdentity = identity != nullptr;
        shared_->instanceId = identity != nullptr ? identity->instanceId() : juce::String();
    }
    if (locksFolder_ != juce::File())
        locksFolder_.createDirectory();
}

// A polynomial hash that wraps at 64 bits, written as 16 hex digits: "ab" gives 97 * 101 + 98 =
// 9895, so "00000000000026a7". Every instance must compute the same key, or two of them would look
// for the same Set's lock in different files.
juce::String SetLockService::pathKeyOfText (const juce::String& normalisedPath)
{
    juce::uint64 h = 0;
    for (auto c : normalisedPath)
        h = h * 101u + (juce::uint64) (juce::uint32) c;
    return juce::String::toHexString ((juce::int64) h).paddedLeft ('0', 16);
}

juce::String SetLockService::pathKey (const juce::File& setFile)
{
    // The shared comparison form: forward slashes, case kept (Linux file names
    // that differ in case are different files).
    return pathKeyOfText (canonicalisePathKey (setFile.getFullPathName()));
}

juce::File SetLockService::lockFileFor (const juce::File& setFile) const
{
    return childFileWithin (locksFolder_, pathKey (setFile) + ".lock");
}

bool SetLockService::isProcessAlive (juce::int64 pid)
{
    return instancefiles::isProcessAlive (pid);
}

// `info` is written only on success. A missing file, broken JSON and an empty instance id all
// answer false, so callers see each of them as no lock.
bool SetLockService::readLockFile (const juce::File& file, LockInfo& info)
{
    if (! file.existsAsFile())
        return false;

    const auto json = instancefiles::readJsonFile (file);
    if (json.getDynamicObject() == nullptr)
        return false;

    auto read = LockInfo::fromJson (json);
    if (read.instanceId.isEmpty())
        return false;

    info = std::move (read);
    return true;
}

bool SetLockService::writeLockFile (const juce::File& file, const LockInfo& info, int* error)
{
    return instancefiles::writeJsonAtomically (file, info.toJson(), false, error);
}

juce::String SetLockService::writeFailure (const char* what, int error) const
{
    return juce::String (what) + " in " + locksFolder_.getFullPathName() + " ("
           + (error != 0 ? systemErrorText (error) : juce::String ("what was written could not be read back")) + ")";
}

SetLockService::LockInfo SetLockService::makeLockInfo (const juce::File& setFile, const juce::String& stableSetId,
                                                       LockMode mode) const
{
    LockInfo info;
    if (identity_ != nullptr)
    {
        info.instanceId = identity_->instanceId();
        info.instanceNumber = identity_->instanceNumber();
        info.instanceName = identity_->instanceName();
        info.pid = identity_->pid();
        info.host = identity_->host();
    }
    info.setPath = setFile.getFullPathName();
    info.stableSetId = stableSetId;
    info.lockMode = mode;
    // Both times come from one clock reading, so a new lock starts with equal values.
    info.acquiredAt = info.heartbeatAt = instancefiles::nowMs();
    info.schemaVersion = 1;
    return info;
}

SetLockService::AcquireResult SetLockService::heldBy (const LockInfo& holder)
{
    AcquireResult result;
    result.status = AcquireStatus::HeldByOther;
    result.holder = holder;
    return result;
}

bool SetLockService::isInitialised (AcquireResult& result) const
{
    // On failure only the message needs filling in, as a new AcquireResult already has the status
    // Failed.
    if (identity_ != nullptr && locksFolder_ != juce::File())
        return true;
    result.message = notInitialisedMessage;
    return false;
}

bool SetLockService::namesThisInstance (const LockInfo& info) const
{
    return identity_ != nullptr && info.instanceId == identity_->instanceId();
}

juce::String SetLockService::ownHost() const
{
    return identity_ != nullptr ? identity_->host() : instancefiles::computerName();
}

// Tells whether a lock may be replaced without asking. Its holder must be on this host and either
// have ended or have stopped refreshing its heartbeat.
bool SetLockService::isStale (const LockInfo& info) const
{
    if (info.instanceId.isEmpty())
        return false;
    // A process id means nothing on another computer, so a lock from there is never called stale,
    // however old its heartbeat.
    if (! instancefiles::isSameHost (info.host, ownHost()))
        return false;
    if (info.pid <= 0)
        return true;
    // The heartbeat counts as well as the process, because the system may have given a dead
    // holder's pid to another program.
    return ! isProcessAlive (info.pid) || instancefiles::isStale (info.heartbeatAt, instancefiles::nowMs());
}

void SetLockService::remember (const juce::String& key, const juce::File& lockFile)
{
    const juce::ScopedLock sl (shared_->tableLock);
    shared_->table[key] = lockFile;
}

// True means only that a lock could be read back, not that it is ours: callers must still test
// nowInFile with namesThisInstance.
bool SetLockService::replaceAndConfirm (const juce::File& lockFile, const LockInfo& record, LockInfo& nowInFile,
                                        int& error) const
{
    error = 0;
    if (! writeLockFile (lockFile, record, &error))
        return false;

    // Another instance may have replaced the file at the same moment: whoever the
    // file names now holds the lock.
    nowInFile = {};
    return readLockFile (lockFile, nowInFile);
}

// Three cases: a lock of our own is refreshed, a live or foreign-host holder is reported, and a
// free or stale lock is written anew. In each case that writes, the file is read back before the
// table takes the entry, so a race lost to another instance ends as HeldByOther.
SetLockService::AcquireResult SetLockService::acquire (const juce::File& setFile, const juce::String& stableSetId,
                                                       LockMode mode)
{
    AcquireResult result;
    if (! isInitialised (result))
        return result;

    // Held from the first read to the last, so the refresher cannot put an older record back
    // between the decision and the write.
    const std::lock_guard<std::mutex> files (shared_->fileLock);
    const auto lockFile = lockFileFor (setFile);
    const auto key = pathKey (setFile);

    LockInfo existing;
    const bool exists = readLockFile (lockFile, existing);

    if (exists && namesThisInstance (existing))
    {
        // Starting from the stored record keeps its acquiredAt; only the mode and the heartbeat
        // are new.
        auto refreshed = existing;
        refreshed.lockMode = mode;
        refreshed.heartbeatAt = instancefiles::nowMs();

        LockInfo nowInFile;
        int error = 0;
        if (! replaceAndConfirm (lockFile, refreshed, nowInFile, error))
        {
            result.message = writeFailure (refreshOwnFailedMessage, error);
            return result;
        }
        if (! namesThisInstance (nowInFile))
            return heldBy (nowInFile);
        remember (key, lockFile);
        result.status = AcquireStatus::Acquired;
        result.info = nowInFile;
        return result;
    }

    if (exists)
    {
        // Whether a process on another computer still runs cannot be checked from here, so its
        // lock is respected; only forceTakeOver replaces it.
        if (! instancefiles::isSameHost (existing.host, ownHost()))
            return heldBy (existing);

        const bool holderDead = ! isProcessAlive (existing.pid);
        const bool heartbeatStale = instancefiles::isStale (existing.heartbeatAt, instancefiles::nowMs());
        // Either sign is enough to replace the lock: a process that has ended, or one still
        // running whose heartbeat is too old.
        if (! holderDead && ! heartbeatStale)
            return heldBy (existing);
    }

    const auto record = makeLockInfo (setFile, stableSetId, mode);
    LockInfo nowInFile;
    bool written = false;
    int error = 0;

    if (! exists)
    {
        // A free Set: create the lock only when no file of that name exists, so two
        // instances acquiring at the same moment cannot both succeed.
        switch (instancefiles::writeJsonExclusively (lockFile, record.toJson(), &error))
        {
            case instancefiles::ExclusiveWrite::created:
                // If the new file cannot be read back, `written` stays false and the failure is
                // reported below.
                written = readLockFile (lockFile, nowInFile);
                break;
            case instancefiles::ExclusiveWrite::exists:
                if (readLockFile (lockFile, nowInFile)) // someone else created it first
                    return heldBy (nowInFile);
                // The file holds no lock ("{}", broken JSON, empty id): replace it.
                written = replaceAndConfirm (lockFile, record, nowInFile, error);
                break;
            case instancefiles::ExclusiveWrite::failed:
                break;
        }
    }
    else
    {
        written = replaceAndConfirm (lockFile, record, nowInFile, error);
    }

    if (! written)
    {
        result.message = writeFailure (writeFailedMessage, error);
        return result;
    }

    // Another instance wrote after us, so it is the holder; nothing enters the table.
    if (! namesThisInstance (nowInFile))
        return heldBy (nowInFile);

    remember (key, lockFile);
    result.info = nowInFile;
    // A lock that existed and was not refused above was stale, so the caller is told whose it was.
    if (exists)
    {
        result.status = AcquireStatus::RecoveredStale;
        result.previous = existing;
    }
    else
    {
        result.status = AcquireStatus::Acquired;
    }
    return result;
}

// Replaces the lock whoever holds it, without looking at process or heartbeat. The former holder
// finds out through its own checkOwnership, which sees a foreign id in the file.
SetLockService::AcquireResult SetLockService::forceTakeOver (const juce::File& setFile, const juce::String& stableSetId,
                                                             LockMode mode)
{
    AcquireResult result;
    if (! isInitialised (result))
        return result;

    const std::lock_guard<std::mutex> files (shared_->fileLock);
    const auto lockFile = lockFileFor (setFile);
    LockInfo existing;
    const bool had = readLockFile (lockFile, existing);

    const auto record = makeLockInfo (setFile, stableSetId, mode);
    LockInfo nowInFile;
    int error = 0;
    if (! replaceAndConfirm (lockFile, record, nowInFile, error))
    {
        result.message = writeFailure (takeOverFailedMessage, error);
        return result;
    }
    // Another instance replaced the file in the same moment. This counts as Failed, not as
    // HeldByOther, and leaves the table alone.
    if (! namesThisInstance (nowInFile))
    {
        result.message = takeOverFailedMessage;
        return result;
    }

    remember (pathKey (setFile), lockFile);
    result.status = AcquireStatus::Acquired;
    result.info = nowInFile;
    if (had)
        result.previous = existing;
    return result;
}

void SetLockService::deleteIfOwn (const juce::File& lockFile)
{
    const std::lock_guard<std::mutex> files (shared_->fileLock);
    deleteIfOwnUnlocked (lockFile);
}

// Takes no lock itself, since releaseAll already holds the file lock or knowingly goes on without
// it; other callers use deleteIfOwn. A file that names another instance stays.
void SetLockService::deleteIfOwnUnlocked (const juce::File& lockFile)
{
    LockInfo info;
    if (identity_ != nullptr && readLockFile (lockFile, info) && namesThisInstance (info))
        lockFile.deleteFile();
}

// The table has one entry per Set, so one release ends the hold however often the Set was
// acquired. A Set that is not held is ignored.
void SetLockService::release (const juce::File& setFile)
{
    juce::File lockFile;
    {
        const juce::ScopedLock sl (shared_->tableLock);
        const auto it = shared_->table.find (pathKey (setFile));
        if (it == shared_->table.end())
            return;
        lockFile = it->second;
        // The entry goes before the file, so a refresher that comes in between finds it no longer
        // held. The table lock ends before deleteIfOwn waits for the file lock: the refresher
        // takes them in the opposite order, and nesting them here could deadlock.
        shared_->table.erase (it);
    }
    deleteIfOwn (lockFile);
}

void SetLockService::releaseAll()
{
    stopRefresherWithin (refresherStopTimeoutMs);
    std::map<juce::String, juce::File> held;
    {
        const juce::ScopedLock sl (shared_->tableLock);
        // Emptying the table in one step makes a refresher still running see each of its locks as
        // released.
        held.swap (shared_->table);
    }
    // A refresher left running may hold the file lock for ever: the release
    // goes on without it then (a rewrite of its that ends later takes its
    // file back).
    std::unique_lock<std::mutex> files (shared_->fileLock, std::defer_lock);
    if (! refresherLeftRunning_)
        files.lock();
    else if (! files.try_lock())
        juce::Logger::writeToLog ("[locks] releasing the Set locks while the lock refresher is stuck in a write");
    for (const auto& [key, lockFile] : held)
        deleteIfOwnUnlocked (lockFile);
}

void SetLockService::refreshHeartbeats()
{
    // No thread is started before there is a lock to refresh.
    if (heldLockCount() == 0)
        return;
    if (refresher_.empty())
    {
        try
        {
            refresher_.start (std::make_shared<Refresher> (shared_), &Refresher::run);
        }
        catch (const std::system_error&)
        {
            return; // the next heartbeat tries again
        }
    }
    // Only wakes the thread; the files are written there, so the caller does not wait for the
    // disk.
    refresher_.latest().worker().wake.signal();
}

void SetLockService::refreshHeartbeatsNow()
{
    shared_->refreshHeartbeats();
}

// Finds locks that another instance has taken over, drops them from the table and then tells
// onLockLost.
void SetLockService::checkOwnership()
{
    if (identity_ == nullptr)
        return;

    std::vector<LockInfo> lost;
    {
        const juce::ScopedLock sl (shared_->tableLock);
        auto& table = shared_->table;
        for (auto it = table.begin(); it != table.end();)
        {
            LockInfo info;
            // Only a readable record with another id is a loss. A missing or broken file keeps its
            // entry.
            if (readLockFile (it->second, info) && ! namesThisInstance (info))
            {
                lost.push_back (info);
                it = table.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    if (! onLockLost)
        return;
    // The listener is called after the loop and outside the table lock, so it may acquire or
    // release Sets without changing the table under the iteration.
    for (const auto& holder : lost)
        onLockLost (fileFromStoredPath (holder.setPath), holder);
}

// Reads the file as it is now, whoever holds it; without a lock the answer has an empty
// instanceId.
SetLockService::LockInfo SetLockService::readLock (const juce::File& setFile) const
{
    LockInfo info;
    if (! readLockFile (lockFileFor (setFile), info))
        return {};
    return info;
}

int SetLockService::heldLockCount() const
{
    const juce::ScopedLock sl (shared_->tableLock);
    return (int) shared_->table.size();
}
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace plinova
{
// A named lock shared by all processes of the current user, with the enter/exit
// semantics of juce::InterProcessLock: enter (timeoutMs) waits at most that long
// (0: try once, negative: wait for ever) and nests on the thread that holds it;
// every successful enter needs one exit.
//
// JUCE's POSIX lock keeps its file in the machine-wide temp folder; this one keeps
// it in the user's app-data folder ("locks/<name>.lock") and locks it with flock,
// so two lock objects of the same name exclude each other even inside one process,
// and other threads of this process wait for the holding thread too.
class UserInterProcessLock
{
public:
    explicit UserInterProcessLock (const juce::String& name);
    ~UserInterProcessLock();

    UserInterProcessLock (const UserInterProcessLock&) = delete;
    UserInterProcessLock& operator= (const UserInterProcessLock&) = delete;

    bool enter (int timeoutMs = -1);
    void exit();

    const juce::String& getName() const noexcept { return name_; }

    // The file the lock is taken on: <app-data>/locks/<legal name>.lock.
    juce::File getLockFile() const;

    class ScopedLockType
    {
    public:
        explicit ScopedLockType (UserInterProcessLock& lock, int timeoutMs = -1)
            : lock_ (lock), locked_ (lock.enter (timeoutMs)) {}
        ~ScopedLockType() { if (locked_) lock_.exit(); }

        ScopedLockType (const ScopedLockType&) = delete;
        ScopedLockType& operator= (const ScopedLockType&) = delete;

        bool isLocked() const noexcept { return locked_; }

    private:
        UserInterProcessLock& lock_;
        bool locked_;
    };

private:
    int lockFileUntil (const juce::File& file, int timeoutMs, double deadlineMs);

    juce::String name_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool busy_ = false;          // a thread holds the lock or is acquiring the file lock
    std::thread::id owner_;
    int depth_ = 0;
    int fd_ = -1;
};
} // namespace plinova

/*
 * Gives one thread of one process at a time a named lock, made of an flock on a file and, within
 * the process, a busy flag with a condition variable. enter first claims busy_ among the threads,
 * then polls for the file lock; exit undoes both once the outermost entry is left. mutex_ guards
 * the shared state but is not held while the file is polled.
 */
#include "platform/UserInterProcessLock.h"

#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plinova
{
namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

UserInterProcessLock::UserInterProcessLock (const juce::String& name)
    : name_ (name)
{
}

UserInterProcessLock::~UserInterProcessLock()
{
    // Destroying a held lock releases it, as closing the file would anyway.
    std::lock_guard<std::mutex> lock (mutex_);
    jassert (depth_ == 0);
    if (fd_ >= 0)
    {
        ::flock (fd_, LOCK_UN);
        ::close (fd_);
        fd_ = -1;
    }
}

juce::File UserInterProcessLock::getLockFile() const
{
    return childFileWithin (appDataSubfolder ("locks"), juce::File::createLegalFileName (name_) + ".lock");
}

bool UserInterProcessLock::enter (int timeoutMs)
{
    // One deadline covers both waits: with 500 ms, 200 spent waiting for another thread leave 300
    // for the file.
    const double deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0.0;
    const auto me = std::this_thread::get_id();

    std::unique_lock<std::mutex> lock (mutex_);

    if (depth_ > 0 && owner_ == me)
    {
        ++depth_;
        return true;
    }

    // Another thread of this process holds (or is taking) the lock: wait for it first.
    const auto isFree = [this] { return ! busy_; };
    if (timeoutMs < 0)
    {
        released_.wait (lock, isFree);
    }
    else if (! isFree())
    {
        if (timeoutMs == 0)
            return false;

        const auto remaining = std::chrono::duration<double, std::milli> (deadline - nowMs());
        if (remaining.count() <= 0.0
            || ! released_.wait_for (lock, std::chrono::duration_cast<std::chrono::microseconds> (remaining), isFree))
            return false;
    }

    // Claimed before the mutex is dropped, so that other threads wait on released_ while this one
    // polls. depth_ stays 0 until the file is locked.
    busy_ = true;
    owner_ = me;
    lock.unlock();

    const int fd = lockFileUntil (getLockFile(), timeoutMs, deadline);

    lock.lock();
    if (fd < 0)
    {
        // Gives the claim back and wakes one waiter, which then tries the file itself.
        busy_ = false;
        owner_ = {};
        lock.unlock();
        released_.notify_one();
        return false;
    }

    fd_ = fd;
    depth_ = 1;
    return true;
}

void UserInterProcessLock::exit()
{
    {
        std::lock_guard<std::mutex> lock (mutex_);

        // Trying to release the lock more often than it was entered.
        jassert (depth_ > 0);
        if (depth_ <= 0 || --depth_ > 0)
            return;

        ::flock (fd_, LOCK_UN);
        ::close (fd_);
        fd_ = -1;
        busy_ = false;
        owner_ = {};
    }
    released_.notify_one();
}

int UserInterProcessLock::lockFileUntil (const juce::File& file, int timeoutMs, double deadlineMs)
{
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and could keep
    // the lock after this process died.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;

    int pauseMs = 1;
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return fd;

        const int error = errno;
        if (error == EINTR)
            continue;

        if (error != EWOULDBLOCK)
            break;

        if (timeoutMs == 0)
            break;

        if (timeoutMs > 0)
        {
            const double remaining = deadlineMs - nowMs();
            if (remaining <= 0.0)
                break;
            // Sleeps no longer than the time left, rounded up: with a pause of 8 and 3.2 ms left,
            // 4 ms.
            juce::Thread::sleep (juce::jlimit (1, pauseMs, (int) std::ceil (remaining)));
        }
        else
        {
            juce::Thread::sleep (pauseMs);
        }

        // Pauses run 1, 2, 4, 8, then 10 ms.
        pauseMs = juce::jmin (pauseMs * 2, 10);
    }

    ::close (fd);
    return -1;
}
} // namespace plinova

/*
 * Gives tests folders of their own on disk and ways to wait for the program without fixed sleeps.
 * runMessageLoopUntil turns the JUCE message loop between checks, so states that posted messages
 * bring about can come; pollUntil only sleeps, so such messages stay undelivered meanwhile.
 * Dismissing dialogs and delivering pending messages build on the first, the in-place rewrite on
 * the second.
 */
#include "common/TestSupport.h"

#include "model/SQLiteDatabase.h"
#include "platform/AppDataPaths.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova::test
{
void usePrivateAppDataFolder()
{
    // Time and a random number together keep test processes that start in the same millisecond
    // apart.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-test-appdata-" + juce::String (juce::Time::currentTimeMillis())
                                     + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    setAppDataFolderOverride (folder);
}

namespace
{
// Whether another user may pass through `folder` and every folder above it.
bool otherUsersPassThrough (const juce::File& folder)
{
    // Climbs until a folder fails or the root passes: for /home/u/tmp with /home/u at 0700, tmp
    // may pass but /home/u answers false.
    for (auto f = folder;; f = f.getParentDirectory())
    {
        struct stat info {};
        if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (f.isRoot())
            return true;
    }
}
} // namespace

TempFolder::TempFolder() : TempFolder (ownUserOnly)
{
}

TempFolder::TempFolder (Reach reach)
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    if (reach == otherUsersReach && ! otherUsersPassThrough (base))
        base = juce::File ("/tmp");
    folder_ = base.getChildFile ("plinova-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder_.createDirectory();
    // Set explicitly because the mode a new folder gets is cut by the process's umask, which chmod
    // ignores.
    if (reach == otherUsersReach)
        ::chmod (folder_.getFullPathName().toRawUTF8(), 0755);
}

TempFolder::~TempFolder()
{
    folder_.deleteRecursively();
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        // Asks once more after the deadline, as the last turn of the loop may have brought the
        // state.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

bool makeSharedFolder (const juce::File& folder)
{
    // juce::File::createDirectory fails when another process's mkdir wins the race.
    return folder.createDirectory().wasOk() || folder.isDirectory();
}

bool copyDatabase (const juce::File& from, const juce::File& to)
{
    SQLiteDatabase source;
    if (to.exists() || ! source.openReadOnly (from))
        return false;
    auto vacuum = source.prepare ("VACUUM INTO ?1;");
    if (! vacuum.isValid())
        return false;
    // Bound as a parameter, so a quote in the path needs no escaping.
    vacuum.bindText (1, to.getFullPathName());
    vacuum.step();
    return ! vacuum.failed() && to.existsAsFile();
}

bool pollUntil (const std::function<bool()>& done, int timeoutMs, int intervalMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return done();
        juce::Thread::sleep (intervalMs);
    }
    return true;
}

bool rewriteInPlaceWithTimesPutBack (const juce::File& file, const void* bytes, size_t size)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat before {};
    if (::stat (path.c_str(), &before) != 0)
        return false;

    // A scratch file beside it shows when a write is given a later change
    // time than the file's.
    const auto scratch = file.getSiblingFile (file.getFileName() + ".tick");
    const auto scratchPath = scratch.getFullPathName().toStdString();
    // Each poll writes the scratch file anew, so its change time is that of this poll. An equal
    // time is not enough: with the file at 100 s 900 ns, a scratch file at 100 s 900 ns polls
    // again.
    const auto later = [&]
    {
        scratch.replaceWithText ("tick");
        struct stat now {};
        return ::stat (scratchPath.c_str(), &now) == 0
               && (now.st_ctim.tv_sec > before.st_ctim.tv_sec
                   || (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec > before.st_ctim.tv_nsec));
    };
    const bool ticked = pollUntil (later, stateWaitMs, 1);
    scratch.deleteFile();
    if (! ticked)
        return false;

    // Without O_CREAT a file that has gone is a failure, not a new inode; O_TRUNC drops the old
    // tail, so 4 bytes written over 10 leave a file of 4.
    const int fd = ::open (path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write (fd, bytes, size) == (ssize_t) size;
    ::close (fd);
    // Access time first, then modification time, the order utimensat takes. Setting them moves the
    // change time on again, so that still differs from the old one.
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    return written && ::utimensat (AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool dismissModalComponents (int timeoutMs)
{
    // Dialogs can be stacked, so each pass takes the one now current. The timeout counts for each
    // dialog, not for all together.
    while (auto* modal = juce::Component::getCurrentlyModalComponent())
    {
        juce::Component::SafePointer<juce::Component> gone (modal);
        modal->exitModalState (0);
        if (! runMessageLoopUntil ([&gone] { return gone == nullptr || ! gone->isCurrentlyModal(); }, timeoutMs))
            return false;
        // A box shown with deleteWhenDismissed goes on a later turn of the loop.
        runMessageLoopUntil ([&gone] { return gone == nullptr; }, 200);
    }
    return true;
}

bool runPendingMessages (int timeoutMs)
{
    // Shared with the posted lambda, which may still run after this function has timed out and
    // returned.
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([&delivered] { return delivered->load(); }, timeoutMs);
}
} // namespace plinova::test

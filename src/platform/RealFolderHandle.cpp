/*
 * Works on files and folders through an open folder descriptor instead of by path, so a symbolic
 * link swapped into the path later can't lead an operation elsewhere. openFrom walks from the
 * profile down to the wanted folder one name at a time, following no link below the profile. The
 * handle it returns owns the last descriptor, and the other methods take single names relative to
 * it. Failures come back as a closed handle, false or an empty result, often with the reason in
 * `why`.
 */
#include "platform/RealFolderHandle.h"
#include "platform/SystemErrorText.h"

#include "platform/ChildFileWithin.h"
#include "platform/Utf8Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace plinova
{
namespace
{
// How deep a removal goes into folders inside folders: each level holds a
// descriptor open while its content goes. Far beyond what the program (or
// a backup's media folders) makes; a deeper tree stays.
constexpr int deepestRemovedLevel = 256;

// The blocks a file is copied in when it cannot be linked.
constexpr size_t copyBlockBytes = (size_t) 1 << 20;

// Guards openedHook, which one thread may replace while another opens a folder.
std::mutex openedHookLock;
std::function<void (const juce::File&)> openedHook;

// Copies the hook under the lock and calls it after the release, so that a hook may itself open
// folders or set another hook without a deadlock.
void runOpenedHook (const juce::File& folder)
{
    std::function<void (const juce::File&)> hook;
    {
        const std::lock_guard<std::mutex> lock (openedHookLock);
        hook = openedHook;
    }
    if (hook)
        hook (folder);
}

// O_NOFOLLOW covers just the last part of a path, so `name` has to be a single name for no link to
// be followed. The caller owns the descriptor returned.
int openRealFolderAt (int parent, const char* name)
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why `name` in the open folder `parent` did not open as a real folder
// (`error` is the open's errno); `path` names it.
juce::String whyNotARealFolder (int parent, const char* name, const juce::String& path, int error)
{
    // This look may change errno, which is why the open's own error is handed in. It only chooses
    // the wording.
    struct stat info {};
    if (::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK (info.st_mode))
            return path + " is a symbolic link";
        if (! S_ISDIR (info.st_mode))
            return path + " is not a folder";
    }
    return path + " cannot be read (" + systemErrorText (error) + ")";
}

RealFolderHandle::Kind kindOfMode (mode_t mode)
{
    if (S_ISREG (mode))
        return RealFolderHandle::Kind::file;
    if (S_ISDIR (mode))
        return RealFolderHandle::Kind::folder;
    if (S_ISLNK (mode))
        return RealFolderHandle::Kind::link;
    return RealFolderHandle::Kind::other;
}

// The callers look without following links, so for a link the size and time are the link's own.
RealFolderHandle::Entry entryOf (const juce::String& name, const struct stat& info)
{
    // 12 s and 345,678,901 ns give 12,345 ms.
    const auto ms = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    return { name, kindOfMode (info.st_mode), juce::Time (ms), (juce::int64) info.st_size };
}

// The raw names in an open folder, "." and ".." left out. A listing of its
// own: the folder's descriptor keeps its offset for nobody else.
bool rawNamesIn (int folder, std::vector<std::string>& names)
{
    // A dup would share its offset with the original, and a second listing would then start where
    // the first one stopped.
    const int listing = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    DIR* dir = ::fdopendir (listing);
    // Until this succeeds the descriptor must be closed by hand; afterwards closedir closes it
    // along with the listing.
    if (dir == nullptr)
    {
        ::close (listing);
        return false;
    }
    while (const auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    ::closedir (dir);
    return true;
}

// Declared ahead because this function and emptyRealFolder call each other, once for each level of
// folders.
bool removeRealFolderAt (int parent, const char* name, int level);

// Removes everything in the open folder: the names are read first, then
// removed (removing while reading the same folder may pass entries over).
bool emptyRealFolder (int folder, int level)
{
    std::vector<std::string> names;
    if (! rawNamesIn (folder, names))
        return false;
    // One failure does not stop the loop: the remaining entries still go, and the result tells
    // whether something was left behind.
    bool emptied = true;
    for (const auto& name : names)
    {
        struct stat info {};
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // An entry that is gone already counts as removed; with another error it counts as
            // left.
            emptied = emptied && errno == ENOENT;
            continue;
        }
        // The removal stands to the left of && so that it still runs after an earlier entry has
        // failed.
        if (S_ISDIR (info.st_mode))
            emptied = removeRealFolderAt (folder, name.c_str(), level + 1) && emptied;
        else
            emptied = (::unlinkat (folder, name.c_str(), 0) == 0 || errno == ENOENT) && emptied;
    }
    return emptied;
}

bool removeRealFolderAt (int parent, const char* name, int level)
{
    // Tested before the open, so a refused level costs no descriptor. Counting starts at 0 for the
    // named folder: level 256 is still emptied, level 257 is refused.
    if (level > deepestRemovedLevel)
        return false;
    const int folder = openRealFolderAt (parent, name);
    if (folder < 0)
        return false;
    const bool emptied = emptyRealFolder (folder, level);
    ::close (folder);
    // AT_REMOVEDIR takes an empty folder only, so a file added after the names were read makes
    // this fail and is not lost.
    return emptied && ::unlinkat (parent, name, AT_REMOVEDIR) == 0;
}
} // namespace

// Takes over the descriptor: the handle closes it when it is destroyed.
RealFolderHandle::RealFolderHandle (int fd, juce::File folder) noexcept : fd_ (fd), folder_ (std::move (folder)) {}

RealFolderHandle::~RealFolderHandle()
{
    close();
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
RealFolderHandle::RealFolderHandle (RealFolderHandle&& other) noexcept
    : fd_ (std::exchange (other.fd_, -1)), folder_ (std::move (other.folder_))
{
}

RealFolderHandle& RealFolderHandle::operator= (RealFolderHandle&& other) noexcept
{
    // Moving a handle onto itself would otherwise close the very descriptor it is to keep.
    if (this != &other)
    {
        close();
        fd_ = std::exchange (other.fd_, -1);
        folder_ = std::move (other.folder_);
    }
    return *this;
}

// Setting -1 makes a second call do nothing; without it, a number the system has since given to
// another file could be closed.
void RealFolderHandle::close() noexcept
{
    if (fd_ >= 0)
        ::close (fd_);
    fd_ = -1;
}

// First checks by text alone that the folder lies in the profile, then opens the profile and steps
// down through the pieces. With `create`, missing folders are made on the way, and those made
// before a failure stay.
RealFolderHandle RealFolderHandle::openFrom (const juce::File& folder, const juce::File& profile, bool create,
                                             juce::String& why)
{
    why.clear();
    const auto root = profile.getFullPathName();
    const auto path = folder.getFullPathName();
    if (root.isEmpty() || path.isEmpty())
    {
        why = "no folder is given";
        return {};
    }

    juce::StringArray pieces;
    // Equal paths leave no pieces, and the handle is then for the profile itself.
    if (path != root)
    {
        // The ending slash keeps neighbours out: with the root /a/b, the path /a/bc does not start
        // with /a/b/.
        const auto base = root.endsWithChar ('/') ? root : root + "/";
        if (path.startsWith (base))
            pieces = juce::StringArray::fromTokens (path.substring (base.length()), "/", "");
        pieces.removeEmptyStrings (false);
        // No pieces here means that the path does not start with the root, or adds nothing but
        // slashes to it. A single piece that isLocalFileName refuses turns down the whole path.
        bool inside = ! pieces.isEmpty();
        for (const auto& piece : pieces)
            inside = inside && isLocalFileName (piece);
        if (! inside)
        {
            why = path + " is not inside " + root;
            return {};
        }
    }

    // The profile by its path: it may be a link, the user put it there (and
    // made as any folder by its path when it is not there yet).
    int fd = ::open (root.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create && profile.createDirectory().wasOk())
        fd = ::open (root.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        why = root + (errno == ENOTDIR ? " is not a folder" : " cannot be read (" + systemErrorText (errno) + ")");
        return {};
    }

    // Serves the messages only; the descriptors do the walking. Dropping the slash turns a root of
    // "/" into "", so that the first piece reads "/home" and not "//home".
    auto reached = root.endsWithChar ('/') ? root.dropLastCharacters (1) : root;
    for (const auto& piece : pieces)
    {
        reached << "/" << piece;
        const auto* name = piece.toRawUTF8();
        // EEXIST is no failure here: the open below judges what is there and refuses a link or a
        // file.
        if (create && ::mkdirat (fd, name, 0777) != 0 && errno != EEXIST)
        {
            why = reached + " cannot be made (" + systemErrorText (errno) + ")";
            ::close (fd);
            return {};
        }
        const int next = openRealFolderAt (fd, name);
        if (next < 0)
        {
            // Made before the close, because it looks the name up in the parent and the close
            // could change errno.
            why = whyNotARealFolder (fd, name, reached, errno);
            ::close (fd);
            return {};
        }
        ::close (fd);
        // The parent is closed once its child is open, so a long path holds two descriptors at
        // most.
        fd = next;
    }

    // From here the handle owns fd. The hook runs with the folder already open, so a change it
    // makes to the path does not alter which folder the handle holds.
    RealFolderHandle handle (fd, folder);
    runOpenedHook (folder);
    return handle;
}

RealFolderHandle RealFolderHandle::open (const juce::File& folder, const juce::File& profile, juce::String& why)
{
    return openFrom (folder, profile, false, why);
}

RealFolderHandle RealFolderHandle::openCreating (const juce::File& folder, const juce::File& profile, juce::String& why)
{
    return openFrom (folder, profile, true, why);
}

// Writes the reason to the log, with `what` as its subject, and still returns the closed handle:
// the caller has to test isOpen before it removes anything.
RealFolderHandle RealFolderHandle::openToRemove (const juce::File& folder, const juce::File& profile,
                                                 const juce::String& what)
{
    juce::String why;
    auto handle = open (folder, profile, why);
    if (! handle.isOpen())
        logLeftAsItIs (what, why);
    return handle;
}

void RealFolderHandle::logLeftAsItIs (const juce::String& what, const juce::String& why)
{
    juce::Logger::writeToLog (what + " left as it is: " + why);
}

juce::File RealFolderHandle::fileFor (const juce::String& name) const
{
    return childFileNamed (folder_, name);
}

// Returns the entries unsorted. An empty result may also mean a closed handle or a folder that
// can't be read.
std::vector<RealFolderHandle::Entry> RealFolderHandle::list() const
{
    std::vector<Entry> entries;
    std::vector<std::string> names;
    if (fd_ < 0 || ! rawNamesIn (fd_, names))
        return entries;
    entries.reserve (names.size());
    for (const auto& raw : names)
    {
        const auto name = textFromUtf8 (raw.data(), raw.size());
        struct stat info {};
        // Names that are not UTF-8, and entries that went away since the names were read, are left
        // out.
        if (name.has_value() && ::fstatat (fd_, raw.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back (entryOf (*name, info));
    }
    return entries;
}

// A link is described as a link, not as what it points to. Nothing is returned for a refused name
// just as for a missing one.
std::optional<RealFolderHandle::Entry> RealFolderHandle::entry (const juce::String& name) const
{
    struct stat info {};
    if (fd_ < 0 || ! isLocalFileName (name) || ::fstatat (fd_, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return entryOf (name, info);
}

RealFolderHandle RealFolderHandle::openFolder (const juce::String& name) const
{
    juce::String why;
    return openFolder (name, why);
}

RealFolderHandle RealFolderHandle::openFolder (const juce::String& name, juce::String& why) const
{
    why.clear();
    const auto path = fileFor (name);
    // fileFor answers with an empty juce::File for a name it does not accept, so this test also
    // keeps such a name from reaching the open.
    if (fd_ < 0 || path == juce::File())
    {
        why = "no folder is given";
        return {};
    }
    const int fd = openRealFolderAt (fd_, name.toRawUTF8());
    if (fd < 0)
    {
        why = whyNotARealFolder (fd_, name.toRawUTF8(), path.getFullPathName(), errno);
        return {};
    }
    RealFolderHandle handle (fd, path);
    runOpenedHook (path);
    return handle;
}

// Without a flag, unlinkat removes a link itself and not its target, and it refuses folders. A
// missing file gives false, unlike in remove.
bool RealFolderHandle::removeFile (const juce::String& name) const
{
    return fd_ >= 0 && isLocalFileName (name) && ::unlinkat (fd_, name.toRawUTF8(), 0) == 0;
}

bool RealFolderHandle::removeEmptyFolder (const juce::String& name) const
{
    return fd_ >= 0 && isLocalFileName (name) && ::unlinkat (fd_, name.toRawUTF8(), AT_REMOVEDIR) == 0;
}

// Level 0 is the named folder. On false, part of its content may already be gone, since removal
// goes on past entries that fail.
bool RealFolderHandle::removeFolder (const juce::String& name) const
{
    return fd_ >= 0 && isLocalFileName (name) && removeRealFolderAt (fd_, name.toRawUTF8(), 0);
}

// Removes an entry whatever its kind. A name that does not exist counts as success, because the
// wanted state is already there.
bool RealFolderHandle::remove (const juce::String& name) const
{
    if (fd_ < 0 || ! isLocalFileName (name))
        return false;
    struct stat info {};
    if (::fstatat (fd_, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISDIR (info.st_mode) ? removeFolder (name) : removeFile (name);
}

// Empties the folder but keeps the folder itself, which the handle still holds open.
bool RealFolderHandle::removeEverythingInside() const
{
    return fd_ >= 0 && emptyRealFolder (fd_, 0);
}

bool RealFolderHandle::createFolder (const juce::String& name) const
{
    if (fd_ < 0 || ! isLocalFileName (name))
        return false;
    if (::mkdirat (fd_, name.toRawUTF8(), 0777) == 0)
        return true;
    // The folder may have been there before, which counts as success. A link to a folder does not,
    // because entry reports it as a link.
    const auto found = entry (name);
    return found.has_value() && found->kind == Kind::folder;
}

RealFolderHandle RealFolderHandle::openFolderCreating (const juce::String& name, juce::String& why) const
{
    // With a closed handle or a refused name nothing is made, and openFolder below supplies the
    // reason.
    if (fd_ >= 0 && isLocalFileName (name) && ::mkdirat (fd_, name.toRawUTF8(), 0777) != 0 && errno != EEXIST)
    {
        why = fileFor (name).getFullPathName() + " cannot be made (" + systemErrorText (errno) + ")";
        return {};
    }
    return openFolder (name, why);
}

RealFolderHandle RealFolderHandle::makeNewFolder (const juce::String& name, int mode, juce::String& why) const
{
    // Here EEXIST is a failure, unlike in openFolderCreating, so an existing folder is not taken
    // for a new one. The process's umask may take bits away from `mode`.
    if (fd_ >= 0 && isLocalFileName (name) && ::mkdirat (fd_, name.toRawUTF8(), (mode_t) mode) != 0)
    {
        why = fileFor (name).getFullPathName() + " cannot be made (" + systemErrorText (errno) + ")";
        return {};
    }
    return openFolder (name, why);
}

// Tells whether the name still leads to the folder that was opened, and not to another one put in
// its place. Device and inode together identify it, and the open descriptor keeps the inode from
// being reused meanwhile.
bool RealFolderHandle::stillHolds (const juce::String& name, const RealFolderHandle& opened) const
{
    struct stat here {}, there {};
    return fd_ >= 0 && opened.fd_ >= 0 && isLocalFileName (name)
           && ::fstatat (fd_, name.toRawUTF8(), &here, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat (opened.fd_, &there) == 0
           && S_ISDIR (here.st_mode) && here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

FileDescriptor RealFolderHandle::openRegularFile (const juce::String& name, juce::String& why) const
{
    const auto path = fileFor (name);
    if (fd_ < 0 || path == juce::File())
    {
        why = "no file is given";
        return {};
    }
    const auto* raw = name.toRawUTF8();
    const auto notRegular = [&why, &path] (mode_t mode)
    {
        why = path.getFullPathName() + (S_ISLNK (mode) ? " is a symbolic link" : " is not a regular file");
    };
    // Looked at first, so that a device is never opened at all; the open
    // file is then looked at again, since the name may have changed since.
    struct stat info {};
    if (::fstatat (fd_, raw, &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        why = path.getFullPathName() + " cannot be read (" + systemErrorText (errno) + ")";
        return {};
    }
    if (! S_ISREG (info.st_mode))
    {
        notRegular (info.st_mode);
        return {};
    }
    // Should a pipe have taken the name since the look, O_NONBLOCK keeps the open from waiting for
    // a writer. A link makes the open fail with ELOOP.
    FileDescriptor file (::openat (fd_, raw, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (! file.isOpen())
    {
        if (errno == ELOOP)
            notRegular (S_IFLNK);
        else
            why = path.getFullPathName() + " cannot be read (" + systemErrorText (errno) + ")";
        return {};
    }
    if (::fstat (file.get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        notRegular (info.st_mode);
        return {};
    }
    // The flag was needed for the open alone, so it is taken off again and the caller gets a
    // descriptor with ordinary blocking reads.
    const int flags = ::fcntl (file.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl (file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

// Opens each folder on the way through a handle of its own: "a/b/c.txt" opens a, then b inside it,
// then c.txt inside b. A link at one of the steps ends the walk.
FileDescriptor RealFolderHandle::openRegularFileBelow (const juce::String& relativePath, juce::String& why) const
{
    const auto pieces = juce::StringArray::fromTokens (relativePath, "/", "");
    if (pieces.isEmpty())
    {
        why = "no file is given";
        return {};
    }
    // `inner` owns the folder reached so far, while `holder` points to this handle at first and to
    // `inner` after the first step.
    RealFolderHandle inner;
    const RealFolderHandle* holder = this;
    for (int i = 0; i < pieces.size() - 1; ++i)
    {
        auto next = holder->openFolder (pieces[i], why);
        if (! next.isOpen())
            return {};
        // The next folder is already open, so the one it was opened from can be closed by this
        // assignment.
        inner = std::move (next);
        holder = &inner;
    }
    return holder->openRegularFile (pieces[pieces.size() - 1], why);
}

FileDescriptor RealFolderHandle::createFile (const juce::String& name, juce::String& why) const
{
    const auto path = fileFor (name);
    if (fd_ < 0 || path == juce::File())
    {
        why = "no file is given";
        return {};
    }
    // With O_EXCL an existing file or link makes the open fail, so nothing is overwritten.
    FileDescriptor file (::openat (fd_, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (! file.isOpen())
    {
        // Kept first, because building the message may change errno.
        const int code = errno;
        why = path.getFullPathName() + " cannot be written (" + systemErrorText (code) + ")";
        errno = code; // for a caller that tells the system's reasons apart
    }
    return file;
}

// Puts the source's content under `name`, by a hard link where possible and by a copy otherwise.
// shouldCancel is asked only while copying and may be empty.
bool RealFolderHandle::placeFile (const FileDescriptor& source, const juce::String& name,
                                  const std::function<bool()>& shouldCancel, juce::String& why) const
{
    const auto path = fileFor (name);
    if (fd_ < 0 || ! source.isOpen() || path == juce::File())
    {
        why = "no file is given";
        return false;
    }
    // A hard link shares its content with the source, so a later write in place through one name
    // shows under the other.
    if (::linkat (AT_FDCWD, source.path().getFullPathName().toRawUTF8(), fd_, name.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
        return true;

    // Another drive (or a file system without links): a copy.
    auto copy = createFile (name, why);
    // A name already in use ends here too: the link fails, then the exclusive create fails, and
    // the existing file stays as it was.
    if (! copy.isOpen())
        return false;
    // Removes the unfinished copy and returns false for the caller to pass on. The reason is built
    // before this runs, so its errno is still that of the failed step.
    const auto abandon = [&] (const juce::String& reason)
    {
        why = reason;
        copy.reset();
        ::unlinkat (fd_, name.toRawUTF8(), 0);
        return false;
    };
    juce::HeapBlock<char> block (copyBlockBytes);
    for (juce::int64 offset = 0;;)
    {
        // Asked once for each block, so at most 1 MiB is copied between two questions.
        if (shouldCancel && shouldCancel())
            return abandon ("canceled");
        // With full reads, a file of 2.5 MiB takes blocks of 1, 1 and 0.5 MiB, and a fourth read
        // of 0 bytes ends the loop.
        const auto got = source.readAt (offset, block.get(), (juce::int64) copyBlockBytes);
        if (got < 0)
            return abandon (path.getFullPathName() + " cannot be copied (" + systemErrorText (errno) + ")");
        if (got == 0)
            break;
        if (! copy.writeAll (block.get(), (size_t) got))
            return abandon (path.getFullPathName() + " cannot be written (" + systemErrorText (errno) + ")");
        offset += got;
    }
    struct stat info {};
    if (::fstat (source.get(), &info) == 0)
    {
        // Set after the last write, which would otherwise renew the modification time. A failure
        // is passed over, since the content is complete.
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        ::futimens (copy.get(), times);
    }
    // Some file systems report a failed write only at the close, so its result counts. The release
    // keeps `copy` from closing the same number again.
    if (::close (copy.release()) != 0)
        return abandon (path.getFullPathName() + " cannot be written (" + systemErrorText (errno) + ")");
    return true;
}

// A rename replaces a file already at `toName` in one step. It can't cross file systems and
// returns false there.
bool RealFolderHandle::move (const juce::String& name, const RealFolderHandle& to, const juce::String& toName) const
{
    return fd_ >= 0 && to.fd_ >= 0 && isLocalFileName (name) && isLocalFileName (toName)
           && ::renameat (fd_, name.toRawUTF8(), to.fd_, toName.toRawUTF8()) == 0;
}

std::optional<juce::MemoryBlock> RealFolderHandle::readFile (const juce::String& name, juce::int64 maxBytes) const
{
    juce::String why;
    const auto file = openRegularFile (name, why);
    const auto size = file.size();
    // Checked before the block is made, so a large file can't claim more memory than maxBytes.
    if (! file.isOpen() || size < 0 || size > maxBytes)
        return std::nullopt;
    juce::MemoryBlock block ((size_t) size);
    // Cuts the block to what was read, in case the file shrank after its size was taken.
    block.setSize ((size_t) std::max<juce::int64> (0, file.readAt (0, block.getData(), size)));
    return block;
}

// The hook applies to the whole process until it is replaced; an empty function takes it away.
void RealFolderHandle::setOpenedHookForTesting (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (openedHookLock);
    openedHook = std::move (hook);
}
} // namespace plinova

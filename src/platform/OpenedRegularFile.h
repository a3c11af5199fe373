#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <tuple>

namespace plinova
{
// What tells one file of the machine from another while it stays as it is:
// its device and inode, with its size, the time its content last changed
// and the time the file last changed at all (its change time, st_ctim, which
// every write, rename or change of times moves on and no user tool can set
// back: a file rewritten with its modification time put back is told apart
// by it). Taken from an open descriptor (fstat), never from a path.
struct OpenedFileIdentity
{
    juce::int64 device = -1;
    juce::int64 inode = -1;
    juce::int64 size = -1;
    juce::int64 modifiedNs = -1;
    juce::int64 changedNs = -1;

    bool isKnown() const noexcept { return inode >= 0; }
    auto tied() const noexcept { return std::tie (device, inode, size, modifiedNs, changedNs); }
    bool operator== (const OpenedFileIdentity& other) const noexcept { return tied() == other.tied(); }
    bool operator< (const OpenedFileIdentity& other) const noexcept { return tied() < other.tied(); }
};

// A file from outside the program (a media file, a package, a Set, a launch
// file) opened for reading and checked through the descriptor it was opened
// as, never through its path. The path is opened once, without blocking (a
// FIFO or a device node would hold an ordinary open until something else
// opens its other end); the open descriptor must be a regular file (fstat),
// and only then are its reads made blocking again. Whatever the path names
// afterwards (a FIFO swapped in, another file moved over it, nothing), what
// is read through this descriptor is the file that was checked.
class OpenedRegularFile
{
public:
    OpenedRegularFile() = default;

    // Opens the file for reading (symbolic links followed). When it cannot
    // be, the result is not open and `why` names the file and the reason:
    // "file not found: PATH", "not a regular file: PATH" (a folder, a FIFO, a
    // socket, a device), "cannot open PATH (REASON)".
    static OpenedRegularFile open (const juce::File& file, juce::String& why);
    static OpenedRegularFile open (const juce::File& file);

    // A descriptor already opened and checked as a regular file (a file of
    // an open folder, RealFolderHandle::openRegularFile), owned from now on.
    static OpenedRegularFile adopt (FileDescriptor file) noexcept { return OpenedRegularFile (file.release()); }

    bool isOpen() const noexcept { return fd_.isOpen(); }
    int descriptor() const noexcept { return fd_.get(); }

    // The open file's size now; -1 when none is open or it cannot be told.
    juce::int64 size() const { return fd_.size(); }

    // When the open file's content last changed, in nanoseconds since 1970;
    // -1 when none is open or it cannot be told.
    juce::int64 modifiedNs() const;

    // The open file's identity now; not known when none is open or it
    // cannot be told.
    OpenedFileIdentity identity() const;

    // Another descriptor of the same open file (a second reader of it, each
    // at a position of its own when it reads with pread); not open when the
    // process has no descriptor left.
    OpenedRegularFile duplicate() const;

    // Reads the whole file when it holds at most `maxBytes`; false otherwise,
    // `why` then saying why.
    bool readAll (juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String& why) const;

    // Gives up the descriptor to the caller, who closes it.
    int release() noexcept { return fd_.release(); }

private:
    explicit OpenedRegularFile (int fd) noexcept : fd_ (fd) {}

    FileDescriptor fd_;
};

// The open(2) the program uses for every file it reads that did not make
// itself: as open(2), but a path naming no regular file (and no folder, when
// `folderToo`) opens nothing, with errno ENXIO for a FIFO, a socket or a
// device and EISDIR for a folder, and the open never waits for a FIFO's or
// a device's other side. The descriptor is close-on-exec and never the
// process's controlling terminal.
int openWithoutBlocking (const char* path, int flags, mode_t mode, bool folderToo);

// The whole of a small outside file, read through one checked open (see
// OpenedRegularFile); false when it cannot be read or holds more than
// `maxBytes`, `why` then naming the file and the reason.
bool readWholeRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, juce::String& why);

// The same as text: a file of the program's own (a record, a journal, its
// settings) or a small one from the system. The bytes become text through
// the validating conversion (textFromUtf8), a UTF-8 byte-order mark left
// out; bytes that are not UTF-8 text are refused, `why` then saying so. A
// file that is not there is refused too, with "file not found: PATH" (its
// caller tells that apart with `missing`, when given).
bool readWholeTextFile (const juce::File& file, juce::int64 maxBytes, juce::String& text, juce::String& why,
                        bool* missing = nullptr);
} // namespace plinova

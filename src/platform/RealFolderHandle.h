#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace plinova
{
// A folder of the profile held open. It is opened once, from the profile
// down one folder at a time, and never through a symbolic link (the profile
// itself may be a link: the user put it where it is); everything after that
// (listing, reading, removing, creating) goes through the open folder, by
// name. Whatever then happens to the path (the folder renamed, or swapped
// for a link to another place), the work stays in the folder that was
// checked: a clean-up never lists or removes another place's files.
//
// Names given to it are plain names in the folder: not empty, no '/', not
// "." or ".."; anything else is refused.
class RealFolderHandle
{
public:
    enum class Kind
    {
        file,   // a regular file
        folder, // a real folder
        link,   // a symbolic link (never followed)
        other   // a socket, a pipe, a device
    };

    struct Entry
    {
        juce::String name;
        Kind kind = Kind::other;
        juce::Time modified;
        juce::int64 size = 0;
    };

    RealFolderHandle() = default;
    ~RealFolderHandle();
    RealFolderHandle (RealFolderHandle&& other) noexcept;
    RealFolderHandle& operator= (RealFolderHandle&& other) noexcept;
    RealFolderHandle (const RealFolderHandle&) = delete;
    RealFolderHandle& operator= (const RealFolderHandle&) = delete;

    // Opens `folder`, which is `profile` itself or lies below it. Not open,
    // with the reason in `why`, when it is not inside the profile or when a
    // folder on the way down (`folder` included) is a link, not a folder, or
    // cannot be opened: "<path> is a symbolic link", "<path> is not a
    // folder", "<path> cannot be read (<the system's reason>)", "<folder> is
    // not inside <profile>".
    static RealFolderHandle open (const juce::File& folder, const juce::File& profile, juce::String& why);

    // The same, creating each missing folder on the way down (as mkdir
    // does: the umask applies), the profile too when it is not there yet.
    // Used before something is written there.
    static RealFolderHandle openCreating (const juce::File& folder, const juce::File& profile, juce::String& why);

    // The one rule of every removal the program makes by itself: the folder
    // opened as open() does. When it cannot be, one line is logged,
    // "<what> left as it is: <why>", and the caller leaves that folder alone.
    static RealFolderHandle openToRemove (const juce::File& folder, const juce::File& profile, const juce::String& what);
    static void logLeftAsItIs (const juce::String& what, const juce::String& why);

    bool isOpen() const noexcept { return fd_ >= 0; }
    int descriptor() const noexcept { return fd_; }
    // The path it was opened by, to name it and its files in messages.
    const juce::File& folder() const noexcept { return folder_; }
    juce::File fileFor (const juce::String& name) const;

    // What the folder holds ("." and ".." left out), each entry as it is
    // (a link is a link). A name that is not UTF-8 text is left out.
    std::vector<Entry> list() const;
    // One entry by name, as it is; nothing when there is none.
    std::optional<Entry> entry (const juce::String& name) const;

    // A real folder inside this one, opened the same way (a link is refused).
    RealFolderHandle openFolder (const juce::String& name) const;
    RealFolderHandle openFolder (const juce::String& name, juce::String& why) const;

    // Removes a file, a link (the link itself) or anything else that is not
    // a folder.
    bool removeFile (const juce::String& name) const;
    // Removes a folder only while it is empty.
    bool removeEmptyFolder (const juce::String& name) const;
    // Removes a real folder with everything in it, each folder below opened
    // as this one was; links inside are removed as links. False when the
    // name is a link or not a folder, or something in it stays.
    bool removeFolder (const juce::String& name) const;
    // Whatever is there by that name (removeFolder for a real folder,
    // removeFile for anything else). True when nothing is left by that name.
    bool remove (const juce::String& name) const;

    // Removes everything the folder holds, as removeFolder removes a
    // folder's content; the folder itself stays. False when something stays.
    bool removeEverythingInside() const;

    // A real folder by that name, made when there is none.
    bool createFolder (const juce::String& name) const;
    // A real folder inside this one, made when there is none (as mkdir
    // makes it: the umask applies), then opened as openFolder opens it.
    RealFolderHandle openFolderCreating (const juce::String& name, juce::String& why) const;
    // A new folder by that name with the permissions `mode`, opened as
    // openFolder opens it; refused when anything is there by that name.
    RealFolderHandle makeNewFolder (const juce::String& name, int mode, juce::String& why) const;
    // Whether `name` in this folder is still the folder `opened` (not
    // renamed away, nor replaced by a link or another folder).
    bool stillHolds (const juce::String& name, const RealFolderHandle& opened) const;

    // A regular file of the folder opened for reading: a link by that name
    // is not followed, and a pipe or a device is refused without being
    // waited on. Not open, with the reason in `why`, otherwise: "<path> is a
    // symbolic link", "<path> is not a regular file", "<path> cannot be
    // read (<the system's reason>)".
    FileDescriptor openRegularFile (const juce::String& name, juce::String& why) const;
    // The same for a file below this folder by its relative path ("a/b.wav"):
    // each folder on the way opened as openFolder opens it (a link is
    // refused), the file then as above. Refused when a piece of the path is
    // not a plain name.
    FileDescriptor openRegularFileBelow (const juce::String& relativePath, juce::String& why) const;
    // A new file by that name, opened for writing with the permissions 0644
    // (the umask applies); never through a link, and refused when anything
    // is there by that name: "<path> cannot be written (<the system's
    // reason>)", with errno still the system's code.
    FileDescriptor createFile (const juce::String& name, juce::String& why) const;
    // Gives the open regular file `source` the name `name` in this folder:
    // a second name for the same file where the drive allows it, else a
    // copy of its bytes (with its modification time), made as createFile
    // makes a file. `shouldCancel` is asked between the blocks of a copy; a
    // copy canceled or cut short goes. False with the reason in `why`.
    bool placeFile (const FileDescriptor& source, const juce::String& name, const std::function<bool()>& shouldCancel,
                    juce::String& why) const;
    // Moves an entry of this folder to `toName` in `to` (which may be this
    // folder), replacing what is there as rename(2) does.
    bool move (const juce::String& name, const RealFolderHandle& to, const juce::String& toName) const;

    // The bytes of a regular file in the folder (a link is not followed),
    // or nothing when there is no such file or it holds more than `maxBytes`.
    std::optional<juce::MemoryBlock> readFile (const juce::String& name, juce::int64 maxBytes) const;

    // Tests only: called with the folder's path each time a folder has been
    // opened and checked, before the caller gets to work in it (a test swaps
    // the folder for a link here). An empty function removes the hook.
    static void setOpenedHookForTesting (std::function<void (const juce::File&)> hook);

private:
    RealFolderHandle (int fd, juce::File folder) noexcept;
    static RealFolderHandle openFrom (const juce::File& folder, const juce::File& profile, bool create, juce::String& why);
    void close() noexcept;

    int fd_ = -1;
    juce::File folder_;
};
} // namespace plinova

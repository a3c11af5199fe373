#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace plinova
{
// An open file, owned: closed when it goes. Made by RealFolderHandle, which
// opens files of a folder by name without following links.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fd) noexcept : fd_ (fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor (FileDescriptor&& other) noexcept : fd_ (std::exchange (other.fd_, -1)) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset (std::exchange (other.fd_, -1));
        return *this;
    }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }
    void reset (int next = -1) noexcept;
    // Hands the descriptor over (to be closed by the caller) and forgets it.
    int release() noexcept { return std::exchange (fd_, -1); }

    // A path that names the open file itself, whatever has become of the
    // name it was opened by (renamed, removed, swapped for a link): for code
    // that opens by path, such as SQLite. Empty when nothing is open.
    juce::File path() const;

    // The open file's size now; -1 when it cannot be told.
    juce::int64 size() const;

    // Reads from `offset` until `size` bytes or the file's end; the count
    // read, -1 on a read error.
    juce::int64 readAt (juce::int64 offset, void* buffer, juce::int64 size) const;
    // Writes every byte (a write cut short goes on); false with errno set.
    bool writeAll (const void* bytes, size_t size) const;

private:
    int fd_ = -1;
};
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace plinova
{
// Which file a path names at one moment, and how long it is. A reader that
// holds a file open compares two of them to tell a file changed in place (cut
// short, say) from a path that now names another file or none: the open file
// itself is then as it was.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;

    bool isSameFileAs (const FileIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
};

// The file the path names now (after following symbolic links); nothing when
// there is none or it cannot be looked at.
std::optional<FileIdentity> fileIdentity (const juce::File& file);
} // namespace plinova

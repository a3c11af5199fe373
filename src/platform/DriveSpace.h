#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// What the program keeps free on a drive it fills with something large (a
// package or backup unpacked there, the decoded-audio disk cache): it goes on
// writing its Sets, logs and databases there.
constexpr juce::int64 kDriveKeepFreeBytes = juce::int64 (256) << 20; // 256 MiB

// The bytes this user may still write on the drive that holds `folder`:
// 0 on a full drive, negative only when the drive cannot be asked.
juce::int64 freeBytesOnDrive (const juce::File& folder);

// The size of the blocks the drive that holds `folder` gives its files (the
// file system's fragment size, else the file's preferred block size); 0 when
// the drive cannot be asked.
juce::int64 blockBytesOnDrive (const juce::File& folder);

// What `bytes` of one file take on a drive of `blockBytes` blocks: whole
// blocks (a file of 1 byte takes a block of 4096). A block size of 0 or less
// counts the bytes as they are.
juce::int64 bytesInBlocks (juce::int64 bytes, juce::int64 blockBytes) noexcept;
} // namespace plinova

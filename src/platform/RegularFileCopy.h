#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Copies the whole of `from` over `to` (made when missing, else cut and
// rewritten; it takes the source's permissions), as
// std::filesystem::copy_file with overwrite_existing does, through the
// kernel's own copy where the drives allow it. Both are opened once without
// waiting and only as regular files (OpenedRegularFile, openWithoutBlocking):
// a FIFO or a device under either name is refused, never waited on. False
// with `why` ("not a regular file: PATH", "file not found: PATH", the
// system's reason for a failed write) otherwise; a copy that failed part
// way leaves `to` cut short, as copy_file does.
bool copyRegularFile (const juce::File& from, const juce::File& to, juce::String& why);
} // namespace plinova

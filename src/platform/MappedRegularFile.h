#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace plinova
{
// A whole file mapped into memory for reading, opened as OpenedRegularFile
// opens it (once, without blocking, a regular file only): JUCE's
// MemoryMappedFile opens the path as it is, and a FIFO under it would hold
// that open. The mapping stays valid while this object lives; an empty file
// maps nothing.
class MappedRegularFile
{
public:
    MappedRegularFile (const juce::File& file, juce::String& why);
    ~MappedRegularFile();

    MappedRegularFile (const MappedRegularFile&) = delete;
    MappedRegularFile& operator= (const MappedRegularFile&) = delete;

    // Null when nothing is mapped.
    const void* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};
} // namespace plinova

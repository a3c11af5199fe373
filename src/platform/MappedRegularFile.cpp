/*
 * Maps an opened regular file read-only in the constructor and unmaps it in the destructor; a
 * failure leaves data_ null and size_ 0.
 */
#include "platform/MappedRegularFile.h"

#include "platform/OpenedRegularFile.h"
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <sys/mman.h>

namespace plinova
{
MappedRegularFile::MappedRegularFile (const juce::File& file, juce::String& why)
{
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
        return;
    const auto size = opened.size();
    // mmap() refuses a length of 0, so an empty file gets its own reason here.
    if (size <= 0)
    {
        why = file.getFullPathName() + " is empty";
        return;
    }
    // The mapping holds on to the file by itself, so it outlasts the local opened.
    auto* mapped = ::mmap (nullptr, (size_t) size, PROT_READ, MAP_SHARED, opened.descriptor(), 0);
    if (mapped == MAP_FAILED)
    {
        why = "cannot map " + file.getFullPathName() + " (" + systemErrorText (errno) + ")";
        return;
    }
    data_ = mapped;
    size_ = (size_t) size;
}

MappedRegularFile::~MappedRegularFile()
{
    if (data_ != nullptr)
        ::munmap (data_, size_);
}
} // namespace plinova

#pragma once

#include "platform/SeededStringHash.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;

namespace plinova
{
class PackageArchiveEntryStream;

// The one way packages and backups are read. The archive is treated as hostile:
// opening refuses a central directory that lies past the end of the file or is
// larger than maxCentralDirectoryBytes, more than one end record, entry names
// holding a NUL byte and entry names made to collide in libzip's own name
// table (both found before libzip reads them), entry names that are not UTF-8
// text, duplicate entry names and symbolic-link entries; entry streams refuse
// data past the declared size; text entries are read only up to a caller's
// limit; extraction writes only below its target folder, never through a
// symbolic link, and only to safe relative paths.
class PackageArchiveReader
{
public:
    static constexpr juce::int64 maxCentralDirectoryBytes = 64 * 1024 * 1024;

    // The readers' text for any archive that fails these checks.
    static const char* const damagedPackageMessage;

    struct Entry
    {
        juce::String name;
        juce::int64 size = 0;           // declared uncompressed size
        juce::int64 compressedSize = 0;
        int compressionMethod = 0;
        bool isFolder = false;          // name ends with "/" or the entry is marked as a folder
        juce::int64 modificationTime = 0; // seconds since 1970
    };

    PackageArchiveReader();
    ~PackageArchiveReader();

    PackageArchiveReader (const PackageArchiveReader&) = delete;
    PackageArchiveReader& operator= (const PackageArchiveReader&) = delete;

    enum class OpenResult
    {
        ok,
        cannotOpenFile, // the file cannot be read at all
        notAnArchive,   // no zip directory found
        damaged         // a zip directory that breaks the bounds above or cannot be read
    };

    OpenResult open (const juce::File& file, juce::String& reason);
    OpenResult openFromMemory (const void* data, size_t size, juce::String& reason);
    bool isOpen() const noexcept { return archive_ != nullptr; }
    // The size of the archive itself (file or memory), 0 when none is open.
    juce::int64 sourceBytes() const noexcept { return sourceBytes_; }

    int getNumEntries() const noexcept { return (int) entries_.size(); }
    const Entry& getEntry (int index) const { return entries_[(size_t) index]; }
    // Exact, case-sensitive lookup; -1 when absent.
    int indexOf (const juce::String& name) const;

    // A stream over a file entry (not a folder), bounded to its declared size;
    // null when the entry cannot be opened.
    std::unique_ptr<PackageArchiveEntryStream> createStreamForEntry (int index, juce::String* reason = nullptr);

    // The whole entry's bytes; refused when its declared size exceeds maxBytes.
    bool readEntryBytes (const juce::String& name, juce::int64 maxBytes, juce::MemoryBlock& bytes,
                         juce::String& reason);
    // The whole entry as text; refused as readEntryBytes does, and when its
    // bytes are not UTF-8 text.
    bool readEntryAsText (const juce::String& name, juce::int64 maxBytes, juce::String& text,
                          juce::String& reason);

    // Writes a file entry to targetFolder/relativePath (the relative path must pass
    // the safe-path rule), creating folders on the way.
    bool extractEntry (int index, const juce::File& targetFolder, const juce::String& relativePath,
                       const std::function<bool()>& shouldCancel, juce::String& reason);

private:
    OpenResult checkDirectoryBounds (juce::InputStream& in, juce::String& reason);
    OpenResult openSource (void* source, juce::String& reason);
    OpenResult readEntries (juce::String& reason);
    void close();

    std::shared_ptr<zip> archive_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, int, SeededStringHash> indexByName_;
    juce::int64 sourceBytes_ = 0;
};
} // namespace plinova

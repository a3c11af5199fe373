/*
 * Opens a zip package from a file or from memory, lists its entries and hands out their contents
 * as streams, bytes, text or extracted files. Both open calls drop the earlier archive, run
 * checkDirectoryBounds on the raw bytes before libzip sees them, and meet in openSource, where
 * readEntries fills the entry list and the name index. An entry's position in the list is also its
 * libzip index, so a number from indexOf can go straight to createStreamForEntry. Reading and
 * extracting both build on that stream, which enforces the declared size.
 */
#include "packages/PackageArchiveReader.h"

#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageIntegrity.h"
#include "packages/ZipNameTable.h"
#include "platform/ConfinedFileCreation.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/Utf8Text.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plinova
{
const char* const PackageArchiveReader::damagedPackageMessage =
    "This package appears incomplete or damaged and cannot be imported safely.";

namespace
{
// Length of the zip end record without its comment. The comment's length is a 16-bit field, hence
// the 65535 below.
constexpr int endRecordSize = 22;
constexpr int maxCommentSize = 65535;

// Zip fields are little-endian and may be unaligned, so they are put together byte by byte: 50 4b
// 06 06 reads as 0x06064b50. The casts come before the shifts to keep the top byte out of a signed
// int.
juce::uint32 le32 (const unsigned char* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
juce::uint16 le16 (const unsigned char* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint64 le64 (const unsigned char* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }

bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int size)
{
    // A short read counts as a failure, so callers never look at a partly filled buffer.
    return in.setPosition (position) && in.read (dest, size) == size;
}

// Names that land in one slot of libzip's own name table by chance are a
// handful even among a million; more than this many is an archive made to
// stall the reader.
constexpr size_t maxNamesInOneNameSlot = 64;
} // namespace

PackageArchiveReader::PackageArchiveReader() = default;

PackageArchiveReader::~PackageArchiveReader()
{
    close();
}

// The list and the index are cleared together because the index holds positions in the list. Entry
// streams handed out earlier share the archive handle, so it stays open until the last of them is
// gone.
void PackageArchiveReader::close()
{
    entries_.clear();
    indexByName_.clear();
    archive_.reset();
    sourceBytes_ = 0;
}

PackageArchiveReader::OpenResult PackageArchiveReader::checkDirectoryBounds (juce::InputStream& in,
                                                                             juce::String& reason)
{
    const auto length = in.getTotalLength();
    if (length < endRecordSize)
    {
        reason = "too short for a zip archive";
        return OpenResult::notAnArchive;
    }

    // The end record can start at most 22 + 65535 = 65557 bytes before the end, so that much is
    // read, or the whole file if it is shorter.
    const auto tailSize = (int) std::min<juce::int64> (length, endRecordSize + maxCommentSize);
    std::vector<unsigned char> tail ((size_t) tailSize);
    if (! readAt (in, length - tailSize, tail.data(), tailSize))
    {
        reason = "cannot read the end of the archive";
        return OpenResult::cannotOpenFile;
    }

    // The end record is one whose comment reaches exactly to the end of the
    // file. libzip tries every such record and keeps the directory it likes
    // best, so one found here might not be the one it reads: an archive with
    // two is refused.
    int found = -1;
    // Starting 22 bytes before the end keeps each field read of a candidate inside the buffer. The
    // loop runs on after a match in order to notice a second one.
    for (int i = tailSize - endRecordSize; i >= 0; --i)
    {
        const auto* p = tail.data() + i;
        // In a tail of 122 bytes, a record at 90 with a 10-byte comment fits, as 90 + 22 + 10 =
        // 122. The signature bytes alone could also occur inside file data or a comment.
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6
            && i + endRecordSize + le16 (p + 20) == tailSize)
        {
            if (found >= 0)
            {
                reason = "more than one zip directory end record";
                return OpenResult::damaged;
            }
            found = i;
        }
    }
    if (found < 0)
    {
        reason = "no zip directory";
        return OpenResult::notAnArchive;
    }

    // Turns the index in the tail into a file position: with 100000 bytes, a tail of 65557 and a
    // match at 65535, the record stands at 34443 + 65535 = 99978.
    const auto endPosition = length - tailSize + found;
    const auto* record = tail.data() + found;
    juce::uint64 directorySize = le32 (record + 12);
    juce::uint64 directoryOffset = le32 (record + 16);

    // libzip takes the zip64 end record whenever its locator stands right
    // before the end record, whatever the end record's own fields say.
    unsigned char locator[20];
    // The locator takes 20 bytes, so an end record nearer to the start of the file cannot have
    // one; testing that first also keeps the position from going negative.
    const bool hasLocator = endPosition >= 20 && readAt (in, endPosition - 20, locator, 20)
                            && le32 (locator) == 0x07064b50u;
    // A field filled with ones means the real value is in the zip64 record, which can only be
    // found through the locator.
    if (hasLocator || directorySize == 0xffffffffu || directoryOffset == 0xffffffffu || le16 (record + 10) == 0xffffu)
    {
        if (! hasLocator)
        {
            reason = "zip64 directory locator missing";
            return OpenResult::damaged;
        }
        const auto zip64EndOffset = le64 (locator + 8);
        unsigned char zip64End[56];
        // The offset is compared as unsigned before the cast, so a huge value is refused here and
        // cannot turn into a negative position.
        if (zip64EndOffset > (juce::uint64) endPosition
            || ! readAt (in, (juce::int64) zip64EndOffset, zip64End, 56) || le32 (zip64End) != 0x06064b50u)
        {
            reason = "zip64 end record missing";
            return OpenResult::damaged;
        }
        directorySize = le64 (zip64End + 40);
        directoryOffset = le64 (zip64End + 48);
    }

    // Checked before the directory is allocated. The limit also keeps the sum of offset and size
    // in the next check from wrapping around.
    if (directorySize > (juce::uint64) maxCentralDirectoryBytes)
    {
        reason = "central directory of " + juce::String ((juce::int64) directorySize) + " bytes is over the limit";
        return OpenResult::damaged;
    }
    // The directory must end at or before the end record. With that record at 99978 and an offset
    // of 99000, a size of 978 passes and 979 is refused.
    if (directoryOffset > (juce::uint64) length || directoryOffset + directorySize > (juce::uint64) endPosition)
    {
        reason = "central directory lies past the end of the file";
        return OpenResult::damaged;
    }

    // An empty directory is valid and skips the read; the name checks below then get a size of 0.
    std::vector<unsigned char> directory ((size_t) directorySize);
    if (directorySize > 0 && ! readAt (in, (juce::int64) directoryOffset, directory.data(), (int) directorySize))
    {
        reason = "cannot read the zip directory";
        return OpenResult::damaged;
    }
    // No writer stores a NUL in a name; libzip would read it as a space, so
    // the name it uses would not be the one the archive holds.
    if (const auto withNul = zipNameTable::firstEntryWithNulInName (directory.data(), directory.size()); withNul >= 0)
    {
        reason = "the name of entry " + juce::String (withNul) + " holds a NUL byte";
        return OpenResult::damaged;
    }
    // libzip files every entry name in a table of its own as it opens the
    // archive; names crowded into one slot of it would hold the open for
    // minutes, so they are counted here first, as libzip files them.
    if (const auto crowded = zipNameTable::mostNamesInOneSlot (directory.data(), directory.size());
        crowded > maxNamesInOneNameSlot)
    {
        reason = juce::String ((juce::int64) crowded) + " entry names are made to collide in the zip reader's name table";
        return OpenResult::damaged;
    }
    return OpenResult::ok;
}

// Takes over the source, which arrives as a void pointer. Once the open succeeds the archive owns
// it; after a failed open libzip leaves it with the caller, so it is freed here.
PackageArchiveReader::OpenResult PackageArchiveReader::openSource (void* sourcePointer, juce::String& reason)
{
    auto* source = static_cast<zip_source_t*> (sourcePointer);
    zip_error_t error;
    zip_error_init (&error);
    // ZIP_CHECKCONS makes libzip compare the directory with the local entry headers and refuse an
    // archive where they disagree.
    auto* archive = zip_open_from_source (source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr)
    {
        // The message and the code are both taken before zip_error_fini releases the error.
        reason = juce::String ("zip directory cannot be read: ") + zip_error_strerror (&error);
        const auto code = zip_error_code_zip (&error);
        zip_error_fini (&error);
        zip_source_free (source);
        return code == ZIP_ER_NOZIP ? OpenResult::notAnArchive : OpenResult::damaged;
    }
    zip_error_fini (&error);
    // zip_discard closes the archive without writing anything. It runs when the last holder lets
    // go, which may be an entry stream and not this reader.
    archive_ = std::shared_ptr<zip> (archive, [] (zip* a) { zip_discard (a); });
    const auto result = readEntries (reason);
    // A refused entry may come after others were already listed, so the partial list is dropped
    // along with the archive.
    if (result != OpenResult::ok)
        close();
    return result;
}

PackageArchiveReader::OpenResult PackageArchiveReader::open (const juce::File& file, juce::String& reason)
{
    // The earlier archive is gone even when this open fails.
    close();
    // One open for everything read of the archive: checked through its
    // descriptor (a FIFO or a device would block the open or never end), and
    // read through it by the checks below and by the zip reader, whatever
    // the path names afterwards.
    juce::String why;
    auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
    {
        reason = "cannot open " + file.getFullPathName() + (why.startsWith ("not a regular file") ? ": not a regular file" : "");
        return OpenResult::cannotOpenFile;
    }
    {
        OpenedFileInputStream in (opened.duplicate());
        if (! in.openedOk())
        {
            reason = "cannot open " + file.getFullPathName();
            return OpenResult::cannotOpenFile;
        }
        if (const auto bounds = checkDirectoryBounds (in, reason); bounds != OpenResult::ok)
            return bounds;
        sourceBytes_ = in.getTotalLength();
    }

    // The zip reader reads a stream of its own over the same open file.
    std::FILE* stream = nullptr;
    if (auto descriptor = opened.duplicate(); descriptor.isOpen())
    {
        stream = ::fdopen (descriptor.descriptor(), "rb");
        // After fdopen succeeds the stream closes the descriptor, so the wrapper must give it up
        // or it would be closed twice.
        if (stream != nullptr)
            descriptor.release();
    }
    zip_error_t error;
    zip_error_init (&error);
    // Start 0 and length -1 cover the whole file. A source that was created owns the stream and
    // closes it when freed.
    auto* source = stream != nullptr ? zip_source_filep_create (stream, 0, -1, &error) : nullptr;
    zip_error_fini (&error);
    if (source == nullptr)
    {
        // Without a source nobody else owns the stream, so it is closed here.
        if (stream != nullptr)
            std::fclose (stream);
        reason = "cannot open " + file.getFullPathName();
        return OpenResult::cannotOpenFile;
    }
    return openSource (source, reason);
}

PackageArchiveReader::OpenResult PackageArchiveReader::openFromMemory (const void* data, size_t size,
                                                                       juce::String& reason)
{
    close();
    // The bytes are not copied, neither here nor by the zip source below, whose 0 also tells
    // libzip not to free them. The caller must keep the buffer alive until the reader and its
    // entry streams are done with it.
    juce::MemoryInputStream in (data, size, false);
    if (const auto bounds = checkDirectoryBounds (in, reason); bounds != OpenResult::ok)
        return bounds;
    sourceBytes_ = (juce::int64) size;

    zip_error_t error;
    zip_error_init (&error);
    auto* source = zip_source_buffer_create (data, size, 0, &error);
    zip_error_fini (&error);
    if (source == nullptr)
    {
        reason = "cannot read the archive";
        return OpenResult::cannotOpenFile;
    }
    return openSource (source, reason);
}

// Lists the entries in libzip's index order and stops at the first one it refuses; openSource then
// clears what was gathered.
PackageArchiveReader::OpenResult PackageArchiveReader::readEntries (juce::String& reason)
{
    const auto count = zip_get_num_entries (archive_.get(), 0);
    if (count < 0)
    {
        reason = "zip directory cannot be read";
        return OpenResult::damaged;
    }

    entries_.reserve ((size_t) count);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t st;
        zip_stat_init (&st);
        // An entry without a name is refused, while the other fields may be absent and then count
        // as 0.
        if (zip_stat_index (archive_.get(), (zip_uint64_t) i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
        {
            reason = "entry " + juce::String ((juce::int64) i) + " cannot be read";
            return OpenResult::damaged;
        }

        const auto name = textFromUtf8 (st.name, std::strlen (st.name));
        if (! name.has_value())
        {
            reason = "the name of entry " + juce::String ((juce::int64) i) + " is not UTF-8 text";
            return OpenResult::damaged;
        }
        Entry entry;
        entry.name = *name;
        // A size taken as 0 is still enforced: if the entry does hold data, its stream fails at
        // the first read.
        entry.size = (st.valid & ZIP_STAT_SIZE) != 0 ? (juce::int64) st.size : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? (juce::int64) st.comp_size : 0;
        entry.compressionMethod = (st.valid & ZIP_STAT_COMP_METHOD) != 0 ? (int) st.comp_method : 0;
        entry.modificationTime = (st.valid & ZIP_STAT_MTIME) != 0 ? (juce::int64) st.mtime : 0;
        entry.isFolder = entry.name.endsWithChar ('/');

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes (archive_.get(), (zip_uint64_t) i, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX)
        {
            // Archives made on Unix keep the file mode in the upper 16 bits. Attributes of
            // 0xA1FF0000 give 0xA1FF, octal 120777, which is a symbolic link and is refused.
            const auto mode = (mode_t) (attributes >> 16);
            if (S_ISLNK (mode))
            {
                reason = "symbolic link entry " + entry.name;
                return OpenResult::damaged;
            }
            // Marks a folder whose name lacks the trailing slash, so that it is not opened as a
            // file later.
            if (S_ISDIR (mode))
                entry.isFolder = true;
        }

        const auto key = entry.name.toStdString();
        // The size is read before the push_back below, so it is the index this entry will get. A
        // second entry of the same name would make lookups ambiguous, and emplace reports it by
        // returning false.
        if (! indexByName_.emplace (key, (int) entries_.size()).second)
        {
            reason = "duplicate entry name " + entry.name;
            return OpenResult::damaged;
        }
        entries_.push_back (std::move (entry));
    }
    return OpenResult::ok;
}

// Matches the exact name, including case and a folder's trailing slash, and answers -1 when there
// is none.
int PackageArchiveReader::indexOf (const juce::String& name) const
{
    const auto found = indexByName_.find (name.toStdString());
    return found == indexByName_.end() ? -1 : found->second;
}

std::unique_ptr<PackageArchiveEntryStream> PackageArchiveReader::createStreamForEntry (int index, juce::String* reason)
{
    const auto setReason = [reason] (const juce::String& text)
    {
        if (reason != nullptr)
            *reason = text;
    };
    // The -1 that indexOf gives for an unknown name is caught here, as is a reader with no open
    // archive.
    if (archive_ == nullptr || index < 0 || index >= getNumEntries())
    {
        setReason ("no such entry");
        return nullptr;
    }
    const auto& entry = entries_[(size_t) index];
    if (entry.isFolder)
    {
        setReason ("folder entry " + entry.name + " where a file is expected");
        return nullptr;
    }
    auto* file = zip_fopen_index (archive_.get(), (zip_uint64_t) index, 0);
    if (file == nullptr)
    {
        setReason (juce::String ("entry ") + entry.name + " cannot be opened: " + zip_strerror (archive_.get()));
        return nullptr;
    }
    // The stream shares the archive handle, so it can still be read after this reader is closed or
    // opens another package.
    return std::make_unique<PackageArchiveEntryStream> (archive_, file, entry.size);
}

bool PackageArchiveReader::readEntryBytes (const juce::String& name, juce::int64 maxBytes, juce::MemoryBlock& bytes,
                                           juce::String& reason)
{
    // The output is emptied first and filled at the very end, so a failed call leaves it empty and
    // not half written.
    bytes.reset();
    const auto index = indexOf (name);
    if (index < 0)
    {
        reason = "missing entry " + name;
        return false;
    }
    // A size equal to maxBytes is accepted. The test uses the declared size, which is enough to
    // bound the allocation below because the stream yields no more than that.
    if (entries_[(size_t) index].size > maxBytes)
    {
        reason = "entry " + name + " is larger than " + juce::String (maxBytes) + " bytes";
        return false;
    }
    auto stream = createStreamForEntry (index, &reason);
    if (stream == nullptr)
        return false;

    const auto size = entries_[(size_t) index].size;
    juce::MemoryBlock block ((size_t) size);
    char* dest = static_cast<char*> (block.getData());
    juce::int64 done = 0;
    for (;;)
    {
        // Once the declared size is in, one more read confirms the entry ends there
        // (and lets the CRC be checked); it never writes into the block.
        char probe = 0;
        // Reads go in steps of up to 1 MiB: 2500000 bytes take at least two of 1048576 and one of
        // 402848 before the probe. An empty entry goes straight to the probe.
        const int got = done < size ? stream->read (dest + done, (int) std::min<juce::int64> (1 << 20, size - done))
                                    : stream->read (&probe, 1);
        if (got < 0)
        {
            reason = "entry " + name + ": " + stream->failureReason();
            return false;
        }
        // The stream reports an early end as -1, so 0 can only come from the probe, and done then
        // equals size.
        if (got == 0)
            break;
        done += got;
    }
    block.setSize ((size_t) done);
    bytes = std::move (block);
    return true;
}

bool PackageArchiveReader::readEntryAsText (const juce::String& name, juce::int64 maxBytes, juce::String& text,
                                            juce::String& reason)
{
    juce::MemoryBlock bytes;
    if (! readEntryBytes (name, maxBytes, bytes, reason))
        return false;
    // The text is assigned after decoding succeeds, so bytes that are not UTF-8 leave the caller's
    // string as it was.
    const auto decoded = textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (! decoded.has_value())
    {
        reason = "entry " + name + " is not UTF-8 text";
        return false;
    }
    text = *decoded;
    return true;
}

bool PackageArchiveReader::extractEntry (int index, const juce::File& targetFolder, const juce::String& relativePath,
                                         const std::function<bool()>& shouldCancel, juce::String& reason)
{
    // The path is checked before the entry is opened or a folder created, so a refused path leaves
    // no trace on disk.
    if (! packageIntegrity::isSafeRelativePath (relativePath))
    {
        reason = "unsafe path " + relativePath;
        return false;
    }
    // Opened ahead of creating the target folder, so a bad index or a folder entry does not leave
    // an empty folder behind.
    auto stream = createStreamForEntry (index, &reason);
    if (stream == nullptr)
        return false;
    if (! targetFolder.isDirectory() && ! targetFolder.createDirectory())
    {
        reason = "cannot create " + targetFolder.getFullPathName();
        return false;
    }
    if (! writeStreamBelowFolder (targetFolder, relativePath, *stream, shouldCancel, reason))
    {
        // When the entry data itself failed, the stream's reason replaces the one from the writing
        // step, as it names the cause.
        if (stream->hasFailed())
            reason = stream->failureReason();
        return false;
    }
    return true;
}
} // namespace plinova

/*
 * Gathers descriptions of entries and turns them into a zip archive through libzip in one call.
 * The add methods just append to entries_; writeTo probes the target, registers one callback
 * source per entry, and zip_close then pulls the bytes through entrySourceCallback, so files are
 * opened and read there and not when they are added. The callback states hold plain pointers into
 * entries_ and to writeTo's arguments, so all of these must stay in place until zip_close or
 * zip_discard has returned. A cancel can arrive through a read or through libzip's own cancel
 * callback, and both end in writeTo's abandon step.
 */
#include "packages/PackageArchiveWriter.h"
#include "platform/SystemErrorText.h"

#include "platform/OpenedFileInputStream.h"

#include <zip.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// Feeds one entry to libzip from a file or a memory block, polling the cancel
// predicate before every read.
struct EntrySource
{
    // Points into the writer's entries_, so no entry may be added while writeTo runs: a growing
    // vector would move the elements.
    const PackageArchiveWriter::PendingEntry* entry = nullptr;
    const std::function<bool()>* shouldCancel = nullptr;
    double* progress = nullptr;
    const std::function<void (juce::int64)>* readObserver = nullptr;
    double progressOnOpen = 0.0;
    bool hideSize = false;
    std::unique_ptr<juce::InputStream> stream;
    // libzip asks for the cause of a failed command through ZIP_SOURCE_ERROR, so each failing
    // branch of the callback records it here before returning -1.
    zip_error_t error;
    bool canceled = false;

    EntrySource() { zip_error_init (&error); }
    ~EntrySource() { zip_error_fini (&error); }

    juce::int64 size() const
    {
        // Non-null data marks a memory entry, and null data means the bytes come from the file. A
        // file's size is looked up when asked for, not when the entry was added.
        return entry->data != nullptr ? (juce::int64) entry->data->getSize() : entry->file.getSize();
    }
};

zip_int64_t entrySourceCallback (void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& source = *static_cast<EntrySource*> (state);
    switch (command)
    {
        case ZIP_SOURCE_OPEN:
            if (source.entry->data != nullptr)
                source.stream = std::make_unique<juce::MemoryInputStream> (source.entry->data->getData(),
                                                                           source.entry->data->getSize(), false);
            else
            {
                auto file = std::make_unique<OpenedFileInputStream> (source.entry->file);
                if (! file->openedOk())
                {
                    zip_error_set (&source.error, ZIP_ER_OPEN, 0);
                    return -1;
                }
                source.stream = std::move (file);
            }
            // Progress moves when an entry's bytes begin to be read, which happens inside
            // zip_close; adding the sources does not move it.
            if (source.progress != nullptr)
                *source.progress = source.progressOnOpen;
            return 0;

        case ZIP_SOURCE_READ:
        {
            if (source.shouldCancel != nullptr && *source.shouldCancel && (*source.shouldCancel)())
            {
                source.canceled = true;
                zip_error_set (&source.error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            // Caps one read at 1 MiB, so the length fits the int that the stream takes and a
            // cancel is noticed between blocks. A 4 MiB request gets at most 1 MiB back; a short
            // count is no error, and 0 marks the end of the data.
            const auto want = (int) std::min<zip_uint64_t> (length, 1 << 20);
            const int got = source.stream->read (data, want);
            if (got < 0)
            {
                zip_error_set (&source.error, ZIP_ER_READ, 0);
                return -1;
            }
            if (got > 0 && source.readObserver != nullptr && *source.readObserver)
                (*source.readObserver) (got);
            return got;
        }

        case ZIP_SOURCE_CLOSE:
            source.stream.reset();
            return 0;

        case ZIP_SOURCE_STAT:
        {
            auto* st = ZIP_SOURCE_GET_ARGS (zip_stat_t, data, length, &source.error);
            if (st == nullptr)
                return -1;
            zip_stat_init (st);
            st->mtime = (time_t) (source.entry->stamp.toMilliseconds() / 1000);
            st->valid |= ZIP_STAT_MTIME;
            // With the size left out libzip cannot rule out a large entry and writes Zip64 fields
            // for it, which is how setForceZip64 takes effect.
            if (! source.hideSize)
            {
                st->size = (zip_uint64_t) source.size();
                st->valid |= ZIP_STAT_SIZE;
            }
            return sizeof (zip_stat_t);
        }

        case ZIP_SOURCE_ERROR:
            return zip_error_to_data (&source.error, data, length);

        // Nothing is released here because writeTo owns the state through a unique_ptr.
        case ZIP_SOURCE_FREE:
            return 0;

        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap (ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                   ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);

        default:
            zip_error_set (&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// libzip calls this while zip_close runs and stops when it returns non-zero. The state is the
// address of writeTo's shouldCancel, which may hold no function; that counts as not cancelled.
int cancelCallback (zip_t*, void* state)
{
    const auto* shouldCancel = static_cast<const std::function<bool()>*> (state);
    return (*shouldCancel && (*shouldCancel)()) ? 1 : 0;
}
} // namespace

void PackageArchiveWriter::addText (const juce::String& archivePath, const juce::String& text, juce::Time stamp)
{
    // The block holds the UTF-8 bytes without a terminating zero, so its size is exactly the
    // entry's size.
    auto block = std::make_shared<juce::MemoryBlock> (text.toRawUTF8(), text.getNumBytesAsUTF8());
    addMemory (archivePath, std::move (block), stamp);
}

void PackageArchiveWriter::addMemory (const juce::String& archivePath, std::shared_ptr<const juce::MemoryBlock> data,
                                      juce::Time stamp)
{
    // A null block would make the entry look like a file entry with an empty path, so it becomes
    // an empty block and is written as an entry of zero bytes.
    if (data == nullptr)
        data = std::make_shared<juce::MemoryBlock>();
    entries_.push_back ({ archivePath, {}, std::move (data), stamp, Compression::deflate6 });
}

void PackageArchiveWriter::addFile (const juce::String& archivePath, const juce::File& file, Compression compression)
{
    // The time stamp is taken now, while the content is read during writeTo, so the file has to
    // remain until then.
    entries_.push_back ({ archivePath, file, nullptr, file.getLastModificationTime(), compression });
}

bool PackageArchiveWriter::writeTo (const juce::File& target, double* progress,
                                    const std::function<bool()>& shouldCancel, juce::String& error)
{
    const auto stop = [&shouldCancel] { return shouldCancel && shouldCancel(); };
    openFailure_.clear();
    if (stop())
    {
        error = "canceled";
        return false;
    }

    // libzip opens the file only when it writes it out at the end, and then
    // names no reason a person could act on: the file is opened once here,
    // so a folder that cannot take it is reported with the system's words.
    // A file already there stays as it is until the archive replaces it (and
    // a FIFO there answers at once instead of waiting for a reader).
    const auto path = target.getFullPathName();
    // O_EXCL makes this open succeed only when it creates the file itself, which is how the code
    // knows whether the probe has to be removed again.
    int probe = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    const bool created = probe >= 0;
    // The second open has neither O_CREAT nor O_TRUNC, so it tests write access to an existing
    // file without changing its content.
    if (probe < 0 && errno == EEXIST)
        probe = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
    {
        openFailure_ = systemErrorText (errno);
        error = "cannot open " + path + ": " + openFailure_;
        return false;
    }
    ::close (probe);
    // Removes just the empty file the probe made, so that a later failure or cancel does not leave
    // it behind.
    if (created)
        ::unlink (path.toRawUTF8());

    int openError = 0;
    auto* archive = zip_open (target.getFullPathName().toRawUTF8(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (archive == nullptr)
    {
        zip_error_t e;
        zip_error_init_with_code (&e, openError);
        openFailure_ = zip_error_strerror (&e);
        error = juce::String ("cannot open ") + target.getFullPathName() + ": " + openFailure_;
        zip_error_fini (&e);
        return false;
    }

    // Owns the callback states until writeTo returns. It is declared outside the loop because
    // libzip does not read from the sources before zip_close.
    std::vector<std::unique_ptr<EntrySource>> sources;
    sources.reserve (entries_.size());
    const auto n = (double) std::max<size_t> (1, entries_.size());

    // Frees the archive without writing it and gives false, so a caller can return its result
    // directly. The archive handle must not be used afterwards, which is why reasons taken from
    // zip_strerror are built into a String before the call.
    const auto abandon = [&] (const juce::String& reason)
    {
        zip_discard (archive);
        error = reason;
        return false;
    };

    for (size_t i = 0; i < entries_.size(); ++i)
    {
        auto state = std::make_unique<EntrySource>();
        state->entry = &entries_[i];
        state->shouldCancel = &shouldCancel;
        state->progress = progress;
        state->readObserver = &readObserver_;
        // The middle of the entry's share of the bar: with 4 entries, the first opens at 0.125 and
        // the last at 0.875.
        state->progressOnOpen = ((double) i + 0.5) / n;
        state->hideSize = forceZip64_;

        zip_error_t e;
        zip_error_init (&e);
        auto* source = zip_source_function (archive, entrySourceCallback, state.get());
        zip_error_fini (&e);
        if (source == nullptr)
            return abandon ("cannot create a source for " + entries_[i].archivePath);

        // Without ZIP_FL_OVERWRITE a name that is already in the archive makes this fail, so two
        // entries with the same path abandon the whole write. The archive owns the source once
        // this succeeds; after a failure it is still ours to free.
        const auto index = zip_file_add (archive, entries_[i].archivePath.toRawUTF8(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
        {
            zip_source_free (source);
            return abandon (juce::String ("cannot add ") + entries_[i].archivePath + ": " + zip_strerror (archive));
        }

        const bool stored = entries_[i].compression == Compression::stored;
        // The upper 16 bits of the external attributes carry the Unix mode: a regular file with
        // 0644 is 0x81A4, stored as 0x81A40000.
        if (zip_set_file_compression (archive, (zip_uint64_t) index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                      stored ? 0 : 6) != 0
            || zip_file_set_mtime (archive, (zip_uint64_t) index,
                                   (time_t) (entries_[i].stamp.toMilliseconds() / 1000), 0) != 0
            || zip_file_set_external_attributes (archive, (zip_uint64_t) index, 0, ZIP_OPSYS_UNIX,
                                                 (zip_uint32_t) (S_IFREG | 0644) << 16) != 0)
            return abandon (juce::String ("cannot set up ") + entries_[i].archivePath + ": " + zip_strerror (archive));

        sources.push_back (std::move (state));
    }

    zip_register_cancel_callback_with_state (archive, cancelCallback, nullptr,
                                             const_cast<std::function<bool()>*> (&shouldCancel));

    if (zip_close (archive) != 0)
    {
        // zip_close fails alike for a cancel and for a real error. The predicate is asked again
        // and the flags left by the reads are checked too, so a cancel seen during a read counts
        // even if the predicate no longer says so.
        bool canceled = stop();
        for (const auto& s : sources)
            canceled = canceled || s->canceled;
        const juce::String reason = canceled ? juce::String ("canceled") : juce::String (zip_strerror (archive));
        return abandon (reason);
    }

    if (progress != nullptr)
        *progress = 1.0;
    return true;
}
} // namespace plinova

/*
 * Produces and checks the SHA-256 list that a package carries about its own entries. On writing,
 * buildChecksumManifest sorts the entries, streams their bytes through the hash and emits digest
 * and path lines. On reading, verifyPackageFile finds that list in the archive, splits it into
 * lines, parses them, hashes the named entries and gathers the differences in one VerifyResult.
 * Both directions put paths through isSafeRelativePath. Cancellation is polled through
 * shouldCancel, and a canceled run is kept apart from a failed one, by the canceled flag on
 * reading and by an empty failure text on writing.
 */
#include "packages/PackageIntegrity.h"

#include "platform/CancelAwareInputStream.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageEntryHasher.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace plinova::packageIntegrity
{
namespace
{
// 1 << 20 is 1,048,576 bytes, which still fits the int that a stream read takes and returns.
constexpr int hashReadBytes = 1 << 20;

// An empty function means the caller cannot cancel; calling it without this test would throw
// std::bad_function_call.
bool stopRequested (const std::function<bool()>& shouldCancel)
{
    return shouldCancel && shouldCancel();
}

// Starts from a fresh result, so findings gathered before the cancel are dropped. The status is
// failed as well as canceled, so a caller that looks at the status alone does not take a half-done
// run for a verified one.
VerifyResult canceledResult (double* progress)
{
    VerifyResult result;
    result.status = VerifyStatus::failed;
    result.canceled = true;
    result.message = "Package verification canceled";
    if (progress != nullptr)
        *progress = 0.0;
    return result;
}

// Why an entry could not be hashed: the stream's own reason (damaged data,
// an entry shorter or longer than it declares) when it gave one.
juce::String describeUnhashableEntry (const juce::String& path, const PackageArchiveEntryStream& stream)
{
    const auto why = stream.hasFailed() && stream.failureReason().isNotEmpty()
                         ? stream.failureReason()
                         : juce::String ("its data could not be read");
    return "Could not hash package entry: " + path + ": " + why;
}

// Joins the counts of the non-empty lists in a fixed order: two mismatches and one missing path
// give "2 file(s) failed checksum; 1 file(s) missing from package".
juce::String joinFailureMessage (const VerifyResult& r)
{
    juce::StringArray parts;
    if (! r.mismatchedPaths.isEmpty())
        parts.add (juce::String (r.mismatchedPaths.size()) + " file(s) failed checksum");
    if (! r.missingPaths.isEmpty())
        parts.add (juce::String (r.missingPaths.size()) + " file(s) missing from package");
    if (! r.invalidEntries.isEmpty())
        parts.add (juce::String (r.invalidEntries.size()) + " unsafe / unparseable manifest entries");
    if (! r.unlistedMediaPaths.isEmpty())
        parts.add (juce::String (r.unlistedMediaPaths.size()) + " unlisted media file(s) in package");
    if (! r.duplicatePaths.isEmpty())
        parts.add (juce::String (r.duplicatePaths.size()) + " path(s) listed twice in the checksum manifest");
    return parts.joinIntoString ("; ");
}
} // namespace

bool isSafeRelativePath (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    // juce::File reads a leading "~" as the home folder, as it does "/".
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
        return false;

    // One walk over the text: no back slash or drive colon anywhere, and no
    // empty, "." or ".." piece between the forward slashes.
    int pieceLength = 0;
    // Stays true while the current piece holds nothing but dots. In "a/../b" the second slash
    // finds length 2 and dots, so the path is refused; in "a/.../b" the length is 3 and the piece
    // passes as an ordinary name.
    bool pieceIsDots = true;
    for (auto p = path.getCharPointer();; ++p)
    {
        const auto c = *p;
        if (c == 0 || c == '/')
        {
            // The terminator closes a piece just as a slash does, so "a/" fails here with a length
            // of 0, like "a//b".
            if (pieceLength == 0 || (pieceIsDots && pieceLength <= 2))
                return false;
            if (c == 0)
                return true;
            pieceLength = 0;
            pieceIsDots = true;
            continue;
        }
        if (c == '\\' || c == ':')
            return false;
        ++pieceLength;
        pieceIsDots = pieceIsDots && c == '.';
    }
}

namespace
{
// sha256HexOfStream reading through `buffer`, which gets hashReadBytes the
// first time: a run over many entries hashes them all through one buffer.
bool hashStreamThroughBuffer (juce::InputStream& stream, juce::String& hexOut, const std::function<bool()>& shouldCancel,
                              juce::HeapBlock<char>& buffer)
{
    if (stopRequested (shouldCancel))
        return false;

    Sha256Accumulator hash;
    if (! hash.isValid())
        return false;

    CancelAwareInputStream guarded (stream, shouldCancel);
    if (buffer == nullptr)
        buffer.malloc (hashReadBytes);
    for (;;)
    {
        const int got = guarded.read (buffer.get(), hashReadBytes);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (! hash.update (buffer.get(), (size_t) got))
            return false;
    }

    // A cancel can end the read loop without an error, and the digest would then cover just a part
    // of the data.
    if (guarded.wasCanceled() || stopRequested (shouldCancel))
        return false;

    // 32 digest bytes make 64 hex digits. hexOut is assigned after this test, so each false return
    // leaves the caller's text as it was; buildChecksumManifest relies on that and takes a hex
    // that is still empty as a failure.
    auto hex = hash.finishHex();
    if (hex.length() != 64)
        return false;
    hexOut = hex;
    return true;
}
} // namespace

bool sha256HexOfStream (juce::InputStream& stream, juce::String& hexOut, const std::function<bool()>& shouldCancel)
{
    juce::HeapBlock<char> buffer;
    return hashStreamThroughBuffer (stream, hexOut, shouldCancel, buffer);
}

// Takes the entries by value because it sorts them. Empty text alone does not mean failure: it
// also comes back on cancel and for a list with nothing to write, and in both cases the failure
// text stays empty.
juce::String buildChecksumManifest (std::vector<ChecksumEntry> entries, const std::function<bool()>& shouldCancel,
                                    juce::String* failure)
{
    const auto fail = [failure] (const juce::String& why)
    {
        if (failure != nullptr)
            *failure = why;
        return juce::String();
    };
    if (failure != nullptr)
        failure->clear();
    // With distinct paths the text depends on the entries alone, not on the order in which a
    // writer added them.
    std::sort (entries.begin(), entries.end(), [] (const ChecksumEntry& a, const ChecksumEntry& b)
    {
        // Code-point order is the byte order of the UTF-8 text.
        return std::strcmp (a.archivePath.toRawUTF8(), b.archivePath.toRawUTF8()) < 0;
    });

    juce::String manifest;
    // An estimate, not a limit: digest, two spaces and line end take 67 bytes, which leaves 13 per
    // path before the string has to grow.
    manifest.preallocateBytes (entries.size() * 80);
    juce::HeapBlock<char> buffer;

    for (const auto& entry : entries)
    {
        if (stopRequested (shouldCancel))
            return {};
        if (! isSafeRelativePath (entry.archivePath))
            return fail ("unsafe entry path: " + entry.archivePath);
        // The manifest cannot list itself, since its digest would change the very text being
        // hashed.
        if (entry.archivePath == checksumManifestPath)
            continue;

        juce::String hex;
        juce::String unread;
        if (entry.sourceFile.getFullPathName().isNotEmpty())
        {
            OpenedFileInputStream in (entry.sourceFile);
            if (! in.openedOk())
                unread = in.failureReason();
            else if (! hashStreamThroughBuffer (in, hex, shouldCancel, buffer) && ! stopRequested (shouldCancel))
                unread = "its data could not be read";
        }
        else
        {
            // An entry with neither a file nor data counts as zero bytes long and still gets its
            // line.
            static const juce::MemoryBlock empty;
            const auto& block = entry.data != nullptr ? *entry.data : empty;
            // The false makes the stream read the block in place, so the block has to outlive it;
            // entries and the static block both do.
            juce::MemoryInputStream in (block.getData(), block.getSize(), false);
            // The answer can be ignored: on failure hex stays empty and the length test below
            // catches it.
            hashStreamThroughBuffer (in, hex, shouldCancel, buffer);
        }

        // Comes before the length test, because a cancel also leaves hex empty and would otherwise
        // be reported as an unreadable file.
        if (stopRequested (shouldCancel))
            return {};
        if (hex.length() != 64)
            return fail ("could not read " + entry.sourceFile.getFullPathName() + " for " + entry.archivePath + ": "
                         + (unread.isNotEmpty() ? unread : juce::String ("it could not be hashed")));

        // The double space is the separator parseChecksumLine looks for first, so single spaces
        // inside a path survive the way back.
        manifest << hex << "  " << entry.archivePath << "\n";
    }
    return manifest;
}

juce::String describeChecksumManifestFailure (const juce::String& failure)
{
    return failure.isNotEmpty() ? "Package integrity manifest could not be computed: " + failure
                                : juce::String ("Package integrity manifest could not be computed (unsafe entry path?)");
}

std::vector<ManifestLine> splitManifestLines (const char* bytes, size_t size)
{
    // Split as bytes: a line becomes text only once it is known to be UTF-8.
    size = (size_t) (std::find (bytes, bytes + size, '\0') - bytes);
    std::vector<ManifestLine> lines;
    size_t start = 0;
    // Runs up to and including size, so the end of the bytes closes the last line. "a\nb" gives
    // two lines, "a\n" gives "a" and an empty one, and no bytes at all give one empty line.
    for (size_t i = 0;; ++i)
    {
        // Has to be known before bytes[i] is looked at, since bytes[size] lies outside the given
        // range.
        const bool end = i == size;
        if (! end && bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        ManifestLine line;
        if (auto text = textFromUtf8 (bytes + start, i - start))
            line.text = *text;
        else
            line.notUtf8 = true;
        lines.push_back (std::move (line));
        if (end)
            break;
        // Takes "\r\n" as one break. Otherwise an empty line would appear between the two
        // characters and the line numbers in messages would run ahead.
        if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

std::vector<ManifestLine> splitManifestLines (const juce::MemoryBlock& manifest)
{
    return splitManifestLines (static_cast<const char*> (manifest.getData()), manifest.getSize());
}

juce::String notUtf8LineText (int lineNumber)
{
    return "line " + juce::String (lineNumber) + " is not UTF-8 text";
}

bool parseChecksumLine (const juce::String& line, juce::String& digest, juce::String& path)
{
    int separator = line.indexOf ("  ");
    int separatorWidth = 2;
    // Also true for a double space at position 0, where no digest would stand before it.
    if (separator < 1)
    {
        separator = line.indexOfChar (' ');
        separatorWidth = 1;
    }
    if (separator <= 0)
        return false;
    // verifyPackageFile compares digests as plain text, so the letter case is settled here.
    digest = line.substring (0, separator).trim().toLowerCase();
    path = line.substring (separator + separatorWidth).trim();
    // Checks the length, not the digits: 64 other characters pass here and surface later as a
    // mismatch. Both outputs are already overwritten when the answer is false.
    return digest.length() == 64 && isSafeRelativePath (path);
}

// Checks in two directions: first from the manifest's lines to the archive, then from the
// archive's media entries back to the lines. Bad lines, missing entries and wrong digests are
// collected and judged together at the end, while an entry that cannot be read ends the run at
// once.
VerifyResult verifyPackageFile (const juce::File& packageFile, double* progress,
                                const std::function<bool()>& shouldCancel)
{
    if (progress != nullptr)
        *progress = 0.0;
    if (stopRequested (shouldCancel))
        return canceledResult (progress);

    VerifyResult result;
    PackageArchiveReader archive;
    juce::String reason;
    switch (archive.open (packageFile, reason))
    {
        case PackageArchiveReader::OpenResult::ok:
            break;
        case PackageArchiveReader::OpenResult::cannotOpenFile:
            result.status = VerifyStatus::failed;
            result.message = "Could not open package file";
            return result;
        case PackageArchiveReader::OpenResult::notAnArchive:
            // No zip directory: no manifest either; the readers' structural checks refuse it.
            result.status = VerifyStatus::noChecksums;
            result.noChecksumManifest = true;
            return result;
        case PackageArchiveReader::OpenResult::damaged:
            result.status = VerifyStatus::failed;
            result.message = "Package archive is damaged: " + reason;
            return result;
    }

    // A package without the manifest entry counts as having no checksums, whereas one whose
    // manifest is there but cannot be read has failed.
    if (archive.indexOf (checksumManifestPath) < 0)
    {
        result.status = VerifyStatus::noChecksums;
        result.noChecksumManifest = true;
        return result;
    }

    juce::MemoryBlock manifestBytes;
    if (! archive.readEntryBytes (checksumManifestPath, maxChecksumManifestBytes, manifestBytes, reason))
    {
        result.status = VerifyStatus::failed;
        result.message = "Could not read checksum manifest";
        return result;
    }

    const auto lines = splitManifestLines (manifestBytes);
    const auto total = std::max<size_t> (1, lines.size());
    std::set<juce::String> listed;
    PackageEntryHasher hasher;
    juce::HeapBlock<char> fallbackBuffer;

    for (size_t n = 1; n <= lines.size(); ++n)
    {
        if (stopRequested (shouldCancel))
            return canceledResult (progress);
        // Advances by lines, not by bytes, and before the line is handled: with 4 lines the second
        // sets 0.475. The last line sets 0.95, and no higher value is set here.
        if (progress != nullptr)
            *progress = (double) n / (double) total * 0.95;

        if (lines[n - 1].notUtf8)
        {
            result.invalidEntries.add (notUtf8LineText ((int) n));
            continue;
        }
        // Blank and "#" lines are skipped but still counted in n, so a reported line number
        // matches the manifest's own lines.
        const auto line = lines[n - 1].text.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        juce::String expected, path;
        if (! parseChecksumLine (line, expected, path))
        {
            result.invalidEntries.add (line);
            continue;
        }

        // Each entry is hashed once: a path listed again is refused unhashed.
        if (! listed.insert (path).second)
        {
            result.duplicatePaths.add (path);
            continue;
        }

        // A path that is not in the archive and an entry that yields no stream are both reported
        // as missing.
        const auto index = archive.indexOf (path);
        auto stream = index >= 0 ? archive.createStreamForEntry (index) : nullptr;
        if (stream == nullptr)
        {
            result.missingPaths.add (path);
            continue;
        }

        juce::String actual;
        switch (hasher.hashStream (*stream, actual, shouldCancel))
        {
            case CngHashResult::ok:
                break;
            case CngHashResult::canceled:
                return canceledResult (progress);
            case CngHashResult::readFailed:
                result.status = VerifyStatus::failed;
                result.message = describeUnhashableEntry (path, *stream);
                return result;
            case CngHashResult::unavailable:
                // The stream is not rewound, so this digest is right only if hashStream answered
                // unavailable before reading from it.
                if (! hashStreamThroughBuffer (*stream, actual, shouldCancel, fallbackBuffer))
                {
                    if (stopRequested (shouldCancel))
                        return canceledResult (progress);
                    result.status = VerifyStatus::failed;
                    result.message = describeUnhashableEntry (path, *stream);
                    return result;
                }
                break;
        }

        if (actual != expected)
            result.mismatchedPaths.add (path);
        // Counts entries that were hashed, mismatches included; missing, repeated and invalid
        // lines do not add to it.
        ++result.checkedCount;
    }

    if (stopRequested (shouldCancel))
        return canceledResult (progress);
    // A digest says nothing about an entry that no line names. A file such as "media/assets/a.wav"
    // without a line therefore fails the package, while folder names and unlisted entries
    // elsewhere, the manifest among them, are passed over.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto& name = archive.getEntry (i).name;
        if (! name.endsWithChar ('/') && name.startsWith ("media/assets/") && listed.count (name) == 0)
            result.unlistedMediaPaths.add (name);
    }

    const bool anyFailure = ! result.mismatchedPaths.isEmpty() || ! result.missingPaths.isEmpty()
                            || ! result.invalidEntries.isEmpty() || ! result.unlistedMediaPaths.isEmpty()
                            || ! result.duplicatePaths.isEmpty();
    result.status = anyFailure ? VerifyStatus::failed : VerifyStatus::verified;
    result.message = anyFailure ? joinFailureMessage (result) : juce::String();
    return result;
}
} // namespace plinova::packageIntegrity

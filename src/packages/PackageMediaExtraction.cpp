/*
 * Unpacks the media of a package into a local store and records where each item ended up. The
 * import reads the media manifest and the checksum list, then sends each usable item through
 * extraction, which copies the entry to a temporary file, hashes it on the way and moves it to a
 * free name without overwriting anything. Files that already hold the same bytes are reused. The
 * resulting registrations can afterwards be pointed at matching files elsewhere on the machine.
 * One cancel token and one cancel text run through the import, and a canceled import returns false
 * with that text.
 */
#include "packages/PackageMediaExtraction.h"

#include "platform/CancelAwareInputStream.h"
#include "library/MediaLibraryHelpers.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageLayout.h"
#include "packages/PackageReadSupport.h"
#include "platform/ChildFileWithin.h"
#include "platform/NoReplaceFileMove.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
constexpr int mediaCopyChunkBytes = 65536;
constexpr int mediaFileBufferBytes = 16384;

bool mediaCopyCanceled (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}

// SHA-256 of a file on disk; empty when it cannot be read.
juce::String sha256OfCachedFile (const juce::File& file, const CancelToken* cancel)
{
    OpenedFileInputStream in (file);
    if (! in.openedOk())
        return {};
    const auto shouldCancel = cancel != nullptr ? cancel->asPredicate() : std::function<bool()> {};
    juce::String hex;
    switch (packageIntegrity::sha256HexWithCng (in, hex, shouldCancel))
    {
        case packageIntegrity::CngHashResult::ok:
            return hex;
        case packageIntegrity::CngHashResult::unavailable:
            // The second implementation runs only when CNG is unavailable; a canceled or failed
            // read is not tried again.
            return packageIntegrity::sha256HexOfStream (in, hex, shouldCancel) ? hex : juce::String();
        case packageIntegrity::CngHashResult::canceled:
        case packageIntegrity::CngHashResult::readFailed:
            break;
    }
    return {};
}

// "name.ext" -> "name-<first 16 hex digits>.ext", beside the first choice.
juce::File hashNamedSibling (const juce::File& target, const juce::String& sha256Hex)
{
    // For kick.wav and a hash starting 0123456789abcdef the name is kick-0123456789abcdef.wav.
    return siblingFileWithin (target, target.getFileNameWithoutExtension() + "-" + sha256Hex.substring (0, 16)
                                      + target.getFileExtension());
}

// The hash passed in must not be empty: an unreadable file or a canceled read also hashes to an
// empty text and would then count as a match. With a real hash both simply give false.
bool cachedFileHolds (const juce::File& file, const juce::String& sha256Hex, const CancelToken* cancel)
{
    return file.existsAsFile() && sha256OfCachedFile (file, cancel) == sha256Hex;
}
} // namespace

// Copies the stream in 64 KiB chunks and, if asked, hashes the same bytes as they are written,
// which spares a second read of the file. Once the output has been opened, each failing path
// closes it before deleting the file, so no partial file is meant to stay behind. The hash is
// handed out only after the write status has been checked.
bool copyStreamToTempPackage (juce::InputStream& source, const juce::File& file, juce::String& error,
                              const CancelToken* cancel, const juce::String& cancelText,
                              juce::String* sha256HexOut)
{
    if (mediaCopyCanceled (cancel))
    {
        error = cancelText;
        return false;
    }

    file.getParentDirectory().createDirectory();
    // juce::FileOutputStream opens an existing file at its end, so leftovers would stay in front
    // of the new bytes.
    file.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (file, mediaFileBufferBytes);
    if (! out->openedOk())
    {
        out.reset();
        file.deleteFile();
        error = "Could not open temp package file for write";
        return false;
    }

    const auto fail = [&] (const juce::String& text)
    {
        // The stream has to be closed before the delete, since Windows does not normally remove a
        // file that is still open.
        out->flush();
        out.reset();
        file.deleteFile();
        error = text;
        return false;
    };

    packageIntegrity::Sha256Accumulator hash;
    juce::HeapBlock<char> buffer (mediaCopyChunkBytes);
    for (;;)
    {
        if (mediaCopyCanceled (cancel))
            return fail (cancelText);

        const int got = source.read (buffer.get(), mediaCopyChunkBytes);
        if (got < 0)
            return fail ("Package stream read failed");
        if (got == 0)
        {
            // An entry stream that stopped on a damaged deflate block or CRC reports it here.
            if (auto* entry = dynamic_cast<PackageArchiveEntryStream*> (&source); entry != nullptr && entry->hasFailed())
                return fail ("Package stream read failed");
            break;
        }
        if (! out->write (buffer.get(), (size_t) got))
            return fail ("Package stream write failed");
        if (sha256HexOut != nullptr)
            hash.update (buffer.get(), (size_t) got);
    }

    // Up to 16 KiB may still sit in the stream's buffer, so a full disk can show up only at this
    // flush. The status must be read before the stream is destroyed.
    out->flush();
    const bool writeOk = out->getStatus().wasOk();
    out.reset();
    if (! writeOk)
    {
        file.deleteFile();
        error = "Package stream write failed";
        return false;
    }
    if (mediaCopyCanceled (cancel))
    {
        file.deleteFile();
        error = cancelText;
        return false;
    }
    if (sha256HexOut != nullptr)
    {
        *sha256HexOut = hash.finishHex();
        // A SHA-256 is 32 bytes, hence 64 hex digits; any other length means the hash could not be
        // finished, and the file is given up.
        if (sha256HexOut->length() != 64)
        {
            file.deleteFile();
            error = "Package stream read failed";
            return false;
        }
    }
    return true;
}

// Puts the entry's bytes under target or, if other content holds that name, under a name carrying
// their hash. Callers must therefore use publishedFile and not assume target. The source is read
// at most once, and not at all when the expected hash is found in the store.
bool publishExtractedMediaFile (juce::InputStream& source, const juce::File& target, juce::String& error,
                                const CancelToken* cancel, const juce::String& cancelText,
                                const juce::String& expectedSha256, juce::File* publishedFile,
                                bool* reusedExisting)
{
    // Hashes are compared as text, so case and surrounding blanks have to be evened out first.
    const auto expected = expectedSha256.trim().toLowerCase();
    const auto done = [&] (const juce::File& file, bool reused)
    {
        if (publishedFile != nullptr)
            *publishedFile = file;
        if (reusedExisting != nullptr)
            *reusedExisting = reused;
        return true;
    };

    // With a known hash a matching cache file is reused without reading the entry.
    if (expected.isNotEmpty())
        for (const auto& candidate : { target, hashNamedSibling (target, expected) })
            if (cachedFileHolds (candidate, expected, cancel))
                return done (candidate, true);

    // A cancel during the hashing above looks like a plain mismatch, so the token is asked again
    // before any copying starts.
    if (mediaCopyCanceled (cancel))
    {
        error = cancelText;
        return false;
    }

    // The data is written beside the target under a name of its own, so the final name appears
    // only once the content is complete and checked.
    const auto temp = makeTempSiblingFile (target, ".partial");
    juce::String actual;
    if (! copyStreamToTempPackage (source, temp, error, cancel, cancelText, &actual))
    {
        temp.deleteFile();
        return false;
    }
    if (mediaCopyCanceled (cancel))
    {
        temp.deleteFile();
        error = cancelText;
        return false;
    }
    // Without an expected hash nothing is compared here; the actual hash still serves to choose
    // the name and to find an equal file.
    if (expected.isNotEmpty() && actual != expected)
    {
        temp.deleteFile();
        error = "Packaged media file does not match its checksum";
        return false;
    }

    // The first free name among these, or one that holds these bytes already.
    const juce::File candidates[] = { target, hashNamedSibling (target, actual),
                                      siblingFileWithin (target, target.getFileNameWithoutExtension() + "-"
                                                                 + actual.substring (0, 16) + "-"
                                                                 + makeRandomUuid().substring (0, 8)
                                                                 + target.getFileExtension()) };
    // Example: if kick.wav holds other bytes, the hash-named file is tried next, and if that name
    // is also taken by different content, the one with eight random characters added.
    for (const auto& candidate : candidates)
    {
        if (! candidate.exists())
        {
            bool existed = false;
            // The name can be taken between the test above and this move. In that case existed is
            // set and the content check below decides; any other failure would hit the next names
            // as well, so the loop ends.
            if (moveFileWithoutReplacing (temp, candidate, &existed))
                return done (candidate, false);
            if (! existed)
                break;
        }
        // Here the name is in use. Equal bytes make the temporary copy superfluous; different
        // bytes are left alone and the next name is tried.
        if (cachedFileHolds (candidate, actual, cancel))
        {
            temp.deleteFile();
            return done (candidate, true);
        }
    }

    temp.deleteFile();
    error = "Could not publish extracted package media cache file";
    return false;
}

juce::String lookupLocalMediaPath (const std::map<juce::String, juce::String>& localMedia,
                                   const juce::String& originalPath)
{
    // The map has to be keyed by canonicalisePathKey too, or lookups with the plain path would
    // miss.
    const auto it = localMedia.find (canonicalisePathKey (originalPath));
    return it != localMedia.end() ? it->second : juce::String();
}

bool localMediaFileMatches (const juce::File& candidate, const juce::File& extracted)
{
    // Comparing sizes first avoids reading both files when they can't be equal.
    if (! candidate.existsAsFile() || ! extracted.existsAsFile() || candidate.getSize() != extracted.getSize())
        return false;
    const auto hash = sha256OfCachedFile (extracted, nullptr);
    // An unreadable file hashes to an empty text, so without the first test two unreadable files
    // would count as equal.
    return hash.isNotEmpty() && sha256OfCachedFile (candidate, nullptr) == hash;
}

// Fills the map from package path to lower-case hash. False means there is no list or it could not
// be read; true says only that it was read, and the map may still be empty, since lines that don't
// fit are passed over. If a path is listed twice, the later line wins.
bool readPackageChecksumMap (PackageArchiveReader& archive, std::map<juce::String, juce::String>& checksums)
{
    checksums.clear();
    if (archive.indexOf (packageIntegrity::checksumManifestPath) < 0)
        return false;

    juce::MemoryBlock bytes;
    juce::String reason;
    if (! archive.readEntryBytes (packageIntegrity::checksumManifestPath,
                                  packageIntegrity::maxChecksumManifestBytes, bytes, reason))
        return false;

    for (const auto& manifestLine : packageIntegrity::splitManifestLines (bytes))
    {
        const auto line = manifestLine.text.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const int separator = line.indexOfChar (' ');
        // A line without a space gives -1 and has no path, so it is skipped.
        if (separator <= 0)
            continue;
        const auto hex = line.substring (0, separator).trim().toLowerCase();
        // The split is at the first space and the rest is trimmed, so one or several spaces
        // between hash and path read the same.
        const auto path = line.substring (separator + 1).trim();
        if (hex.length() == 64 && hex.containsOnly ("0123456789abcdef") && packageIntegrity::isSafeRelativePath (path))
            checksums[path] = hex;
    }
    return true;
}

// Maps media/assets/0012ab34/kick.wav to 0012ab34/kick.wav below mediaRoot. An empty File means
// the path can't be used: it lies outside the assets folder, is not a relative path that
// isSafeRelativePath accepts, or there is no root.
juce::File mediaCacheFileForPackagePath (const juce::File& mediaRoot, const juce::String& packagePath)
{
    const juce::String prefix (packageLayout::mediaAssetsFolder);
    if (mediaRoot == juce::File() || ! packageIntegrity::isSafeRelativePath (packagePath)
        || ! packagePath.startsWith (prefix))
        return {};

    return childFileWithin (mediaRoot, packagePath.substring (prefix.length()));
}

// Extracts one item and sorts the result into four outcomes. The error text is set only for
// canceled; an invalid item leaves it untouched, because the import counts such items and goes on.
// localFile is filled only for reused and copied.
PackageMediaOutcome extractPackageMediaItem (PackageArchiveReader& archive, const juce::String& packagePath,
                                             const juce::File& mediaRoot,
                                             const std::map<juce::String, juce::String>& checksums,
                                             juce::File& localFile, juce::String& error,
                                             const CancelToken* cancel, const juce::String& cancelText)
{
    if (mediaCopyCanceled (cancel))
    {
        error = cancelText;
        return PackageMediaOutcome::canceled;
    }

    const auto local = mediaCacheFileForPackagePath (mediaRoot, packagePath);
    if (local == juce::File())
        return PackageMediaOutcome::invalid;

    const auto listed = checksums.find (packagePath);
    // An unlisted path gives an empty hash, so the entry has to be unpacked before an equal file
    // in the store can be recognised.
    const auto expected = listed != checksums.end() ? listed->second : juce::String();

    const int index = archive.indexOf (packagePath);
    auto stream = index >= 0 ? archive.createStreamForEntry (index) : nullptr;
    if (stream == nullptr)
        return PackageMediaOutcome::invalid;

    // The temporary file is created in this folder, and the final move goes there too.
    local.getParentDirectory().createDirectory();
    juce::String itemError;
    bool reused = false;
    if (! publishExtractedMediaFile (*stream, local, itemError, cancel, cancelText, expected, &localFile, &reused))
    {
        // The token is asked as well as the text, so a read that failed while a cancel came in
        // counts as canceled and not as a bad item.
        if (mediaCopyCanceled (cancel) || itemError == cancelText)
        {
            error = cancelText;
            return PackageMediaOutcome::canceled;
        }
        return PackageMediaOutcome::invalid;
    }
    return reused ? PackageMediaOutcome::reused : PackageMediaOutcome::copied;
}

// Runs the whole import. Unusable items are counted and skipped; false is kept for a cancel, an
// unusable manifest, a refused unpacking or a repeated item. The checks on the whole list come
// before the first extraction, so those refusals leave no media behind. A cancel midway leaves
// files already published in the store, where a later import can reuse them.
bool importPackageMediaItems (PackageArchiveReader& archive, const juce::File& localMediaStore,
                              const std::map<juce::String, juce::String>& preferredTitles, PackageMediaImport& media,
                              juce::String& error, double* progress, const CancelToken* cancel,
                              const juce::String& cancelText)
{
    // Results of an earlier run are cleared first, so each early return leaves empty counts and
    // registrations.
    media = {};
    if (localMediaStore == juce::File())
        return true;
    juce::var holder;
    juce::String unusable;
    const auto* items = packageRead::mediaManifestItems (archive, holder, &unusable);
    if (items == nullptr)
    {
        // A manifest that is there but cannot be read would leave the carts
        // on the paths of the machine that made the package.
        error = unusable;
        // No items and no reason means there is no media to import, which is a success.
        return unusable.isEmpty();
    }
    if (const auto tooLarge = packageRead::describeUnpackRefusal (archive, localMediaStore);
        tooLarge.isNotEmpty())
    {
        error = tooLarge;
        return false;
    }
    // Each item is extracted and hashed once: a list that repeats an item
    // would only repeat that work.
    if (const auto repeated = packageRead::describeRepeatedMediaItem (*items); repeated.isNotEmpty())
    {
        error = repeated;
        return false;
    }

    std::map<juce::String, juce::String> checksums;
    // The result is not needed: without a list the map is empty and items are extracted with no
    // expected hash.
    readPackageChecksumMap (archive, checksums);
    localMediaStore.createDirectory();
    media.manifestRead = true;
    // After a complete run this equals the sum of missing, invalid, reused and copied items, as
    // each item raises exactly one of those counts.
    media.itemCount = items->size();
    const int n = items->size();
    for (int i = 0; i < n; ++i)
    {
        if (mediaCopyCanceled (cancel))
        {
            error = cancelText;
            return false;
        }
        if (progress != nullptr)
            *progress = (double) (i + 1) / (double) std::max (n, 1) * 0.95;

        const auto& item = items->getReference (i);
        const auto packagePath = packageRead::textOf (item, "package_path");
        const auto originalPath = packageRead::textOf (item, "original_path");
        const auto originalFilename = packageRead::textOf (item, "original_filename");
        // This test comes before the path checks, so an item marked missing counts as missing even
        // if its paths are empty.
        if (packageRead::boolOf (item, "missing"))
        {
            ++media.missingCount;
            continue;
        }
        if (packagePath.isEmpty() || originalPath.isEmpty() || ! fitsPathLength (originalPath)
            || mediaCacheFileForPackagePath (localMediaStore, packagePath) == juce::File())
        {
            ++media.invalidCount;
            continue;
        }

        juce::File local;
        juce::String itemError;
        const auto outcome = extractPackageMediaItem (archive, packagePath, localMediaStore, checksums, local,
                                                      itemError, cancel, cancelText);
        switch (outcome)
        {
            case PackageMediaOutcome::canceled:
                error = itemError.isNotEmpty() ? itemError : cancelText;
                return false;
            case PackageMediaOutcome::invalid:
                ++media.invalidCount;
                break;
            case PackageMediaOutcome::reused:
            case PackageMediaOutcome::copied:
            {
                ++(outcome == PackageMediaOutcome::reused ? media.reusedCount : media.copiedCount);
                // The title given for the original path, if there is one, is handed on; otherwise
                // deriveAssetTitle gets an empty text in its place.
                const auto preferred = preferredTitles.find (originalPath);
                const auto title = deriveAssetTitle (originalFilename, originalPath,
                                                     preferred != preferredTitles.end() ? preferred->second
                                                                                        : juce::String());
                // The local file is the name actually published, which may carry a hash and differ
                // from the one in the package.
                media.registrations.push_back ({ originalPath, local, originalFilename, title });
                break;
            }
        }
    }
    return true;
}

// Takes registrations whose bytes already exist at a library path out of the list and reports each
// through retarget, which gets the store path first and the library path second. Those not matched
// stay in their old order. The extracted file itself is not deleted here.
int relinkRegistrationsToLocalMedia (
    const std::map<juce::String, juce::String>& localMedia, std::vector<PackageMediaRegistration>& registrations,
    std::map<juce::String, juce::String>& relinkedPaths, int& reusedCount, int& copiedCount,
    const std::function<void (const juce::String& storePath, const juce::String& libraryPath)>& retarget)
{
    int relinked = 0;
    std::vector<PackageMediaRegistration> kept;
    for (auto& registration : registrations)
    {
        const auto library = lookupLocalMediaPath (localMedia, registration);
        const auto storePath = registration.localFile.getFullPathName();
        // A library path equal to the store path is the extracted file itself, so there is nothing
        // to relink. The cheap text tests run before the files are hashed.
        if (library.isNotEmpty() && library != storePath
            && localMediaFileMatches (juce::File (library), registration.localFile))
        {
            retarget (storePath, library);
            // The map is keyed by library path, so if two registrations lead to the same file the
            // later original path replaces the earlier one.
            relinkedPaths[library] = registration.originalPath;
            ++relinked;
            // One item moves from copied to reused, so the sum stays the same: 3 copied and 1
            // reused become 2 and 2. The test keeps copiedCount from falling below zero.
            if (copiedCount > 0)
            {
                ++reusedCount;
                --copiedCount;
            }
        }
        else
        {
            kept.push_back (std::move (registration));
        }
    }
    // Entries kept were moved out of the old vector and are hollow there, so the whole vector must
    // be replaced.
    registrations = std::move (kept);
    return relinked;
}
} // namespace plinova

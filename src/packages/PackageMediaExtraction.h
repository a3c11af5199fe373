#pragma once

#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plinova
{
class PackageArchiveReader;

// A media file already in the local media cache that still needs a media
// library asset. The Set, Bank and Bank-collection import results share it.
struct PackageMediaRegistration
{
    juce::String originalPath;     // the item's "original_path" (a text from the exporting machine)
    juce::File localFile;          // the file in the local media cache
    juce::String originalFilename; // the item's "original_filename"
    juce::String title;
};

// Streams the rest of `source` into `file` (its folder is created, an old file
// at the path removed) in 65,536-byte chunks through a 16,384-byte buffered
// file stream. On failure or cancel (error = cancelText) the file is deleted.
// When `sha256HexOut` is given it receives the SHA-256 of the bytes copied.
bool copyStreamToTempPackage (juce::InputStream& source, const juce::File& file, juce::String& error,
                              const CancelToken* cancel, const juce::String& cancelText,
                              juce::String* sha256HexOut = nullptr);

// Puts one packaged media file into the local media cache at `target`. The
// cache is content-checked: a file already there is reused only when its
// SHA-256 equals the entry's (`expectedSha256`, the line of the package's
// checksum manifest; when empty, the hash of the entry itself, which is then
// read). A cached file with other content is left alone and the entry goes
// beside it under a name carrying its hash ("name-<16 hex digits>.ext"). The
// entry is written to "<name>.tmp-<uuid>.partial", checked against
// `expectedSha256` when given, and then moved into place without replacing
// a file that appeared meanwhile. `publishedFile` (optional) receives the
// cache file that holds the entry's bytes; `reusedExisting` whether that file
// was there already.
bool publishExtractedMediaFile (juce::InputStream& source, const juce::File& target, juce::String& error,
                                const CancelToken* cancel, const juce::String& cancelText,
                                const juce::String& expectedSha256 = {}, juce::File* publishedFile = nullptr,
                                bool* reusedExisting = nullptr);

// The local media map's value for a registration's original path
// (canonicalisePathKey of it), empty when the map has no such key.
juce::String lookupLocalMediaPath (const std::map<juce::String, juce::String>& localMedia,
                                   const juce::String& originalPath);

template <typename Registration>
juce::String lookupLocalMediaPath (const std::map<juce::String, juce::String>& localMedia,
                                   const Registration& registration)
{
    return lookupLocalMediaPath (localMedia, registration.originalPath);
}

// Whether two files hold the same bytes (same size and SHA-256). The local
// media map names library files by their original path only; a package's
// item is pointed at such a file only when it holds the item's bytes.
bool localMediaFileMatches (const juce::File& candidate, const juce::File& extracted);

// The lines of the package's checksum manifest as archive path -> lower-case
// hex SHA-256; unparseable lines are skipped. False when the package has no
// readable manifest (a legacy package).
bool readPackageChecksumMap (PackageArchiveReader& archive, std::map<juce::String, juce::String>& checksums);

// The cache file for a packaged media path: "media/assets/" + rest, kept at
// rest below the media root. Empty (no file) when the path is not a safe
// relative path below "media/assets/" or would leave the media root.
juce::File mediaCacheFileForPackagePath (const juce::File& mediaRoot, const juce::String& packagePath);

enum class PackageMediaOutcome
{
    reused,  // the cache held the entry's bytes already
    copied,  // extracted by this call
    invalid, // unusable path, absent entry, unreadable or mismatching data
    canceled
};

// One media item of a package into the local media cache: the cache path,
// the cache check and the publication above, with the expected hash taken
// from `checksums` (empty map: a legacy package). `localFile` receives the
// cache file holding the entry's bytes on reused and copied.
PackageMediaOutcome extractPackageMediaItem (PackageArchiveReader& archive, const juce::String& packagePath,
                                             const juce::File& mediaRoot,
                                             const std::map<juce::String, juce::String>& checksums,
                                             juce::File& localFile, juce::String& error,
                                             const CancelToken* cancel, const juce::String& cancelText);

// What putting a package's media manifest into the local media store did.
struct PackageMediaImport
{
    bool manifestRead = false;
    int itemCount = 0;
    int reusedCount = 0;
    int copiedCount = 0;
    int missingCount = 0;
    int invalidCount = 0;
    // One per reused or copied item, in manifest order.
    std::vector<PackageMediaRegistration> registrations;
};

// Every item of the package's media manifest into the local media store with
// extractPackageMediaItem: missing items and items without a usable package
// or original path are counted, the others registered with a title from
// their file name or `preferredTitles` (original path -> cart name). Nothing
// happens when the store is none or the package has no media manifest; a
// manifest that is there but cannot be read, or that repeats an item, is
// refused (false, `error` saying why). Progress
// goes to 0.95 over the items. False with `error` when the cancel token
// fires (`cancelText` unless the item's copy told otherwise).
bool importPackageMediaItems (PackageArchiveReader& archive, const juce::File& localMediaStore,
                              const std::map<juce::String, juce::String>& preferredTitles, PackageMediaImport& media,
                              juce::String& error, double* progress, const CancelToken* cancel,
                              const juce::String& cancelText);

// The counts and registrations of the media import into an import result.
template <typename Result>
void takePackageMediaImport (Result& result, PackageMediaImport&& media)
{
    result.mediaManifestRead = media.manifestRead;
    result.mediaItemCount = media.itemCount;
    result.reusedCount = media.reusedCount;
    result.copiedCount = media.copiedCount;
    result.missingCount = media.missingCount;
    result.invalidCount = media.invalidCount;
    result.pendingRegistrations = std::move (media.registrations);
}

// Each pending registration whose original path the local media map resolves
// to another file with the same bytes: `retarget (storeFile, libraryFile)`
// (full paths) points its users there, `relinkedPaths[libraryFile]` gets its
// original path, the registration is dropped and, while `copiedCount` is
// above 0, one item moves from copied to reused (an item the store already
// held stays counted once). Returns how many were relinked.
int relinkRegistrationsToLocalMedia (
    const std::map<juce::String, juce::String>& localMedia, std::vector<PackageMediaRegistration>& registrations,
    std::map<juce::String, juce::String>& relinkedPaths, int& reusedCount, int& copiedCount,
    const std::function<void (const juce::String& storePath, const juce::String& libraryPath)>& retarget);
} // namespace plinova

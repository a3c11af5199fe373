/*
 * Unpacks a Set package into a new Set file and a local media cache. The packaged database is
 * first copied to a temporary file beside the target and checked, and only then read for cart
 * names. The media loop next finds or extracts a local file per manifest item and collects pairs
 * of original and local path, which one pass of UPDATE statements writes into the temporary
 * database. The move to the target name comes last, so a failure or cancel before it leaves no new
 * Set file. The variant with a local media map runs the same extraction without a library, then
 * relinks the published file a second time.
 */
#include "packages/SetPackage.h"

#include "library/MediaLibrary.h"
#include "library/MediaLibraryHelpers.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteStatement.h"
#include "model/SetFileSchema.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "packages/PackageReadSupport.h"
#include "platform/ChildFileWithin.h"
#include "platform/NoReplaceFileMove.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
constexpr const char* extractCanceledText = "Package import canceled";
constexpr const char* extractSetDataPath = "set-data/set.plinova";
constexpr const char* hostileSetDataText =
    "Package Set data failed a structural integrity check (corrupt or hostile database) and was not imported.";

// A null token means the caller offers no cancel, so the work runs to its end.
bool extractionCanceled (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}

// SQLite names its write-ahead log and shared-memory file by appending to the whole database name,
// so "a.plinova" has "a.plinova-wal" and "a.plinova-shm" beside it.
void deleteSqliteCompanions (const juce::File& file)
{
    siblingFileWithin (file, file.getFileName() + "-wal").deleteFile();
    siblingFileWithin (file, file.getFileName() + "-shm").deleteFile();
}

// Opening the temporary copy can create the companion files, so every failure path after the copy
// has begun goes through here rather than deleting the main file alone.
void deleteTempSetFile (const juce::File& temp)
{
    temp.deleteFile();
    deleteSqliteCompanions (temp);
}

// The verified open: the quick check, and a schema of nothing but what the
// program's own Set files hold (OwnSchema). The imported file is later
// written to and opened plainly, where a trigger, a CHECK constraint, a
// generated column, a DEFAULT expression or an index of a hostile package
// would run inside the program's own statements. Empty when the data passes,
// else the reason it was not imported.
juce::String setDataRefusal (const juce::File& file)
{
    SQLiteDatabase db;
    juce::String foreign;
    // A filled foreign text names the schema object that was refused; when it stays empty the open
    // failed for another reason and the general integrity message is used.
    if (! db.openVerified (file, true, SetFileSchema::own(), &foreign))
        return foreign.isNotEmpty() ? "Package Set data holds " + foreign + ", which Plinova never creates; it was not imported."
                                    : juce::String (hostileSetDataText);
    db.close();
    return {};
}

// File path -> the first cart name that uses it, in cart id order.
std::map<juce::String, juce::String> readPreferredCartTitles (const juce::File& file)
{
    // An open failure gives an empty map, which only costs the titles their cart names. The import
    // goes on.
    std::map<juce::String, juce::String> titles;
    SQLiteDatabase db;
    if (! db.openReadOnly (file))
        return titles;
    {
        // The inner scope destroys the statement before the connection is closed. Because emplace
        // keeps an existing key, carts 3 and 7 sharing one file give the title of cart 3.
        auto query = db.prepare ("SELECT file_path, name FROM carts WHERE file_path <> '' AND name <> '' ORDER BY id;");
        while (query.isValid() && query.step())
            titles.emplace (query.columnText (0), query.columnText (1));
    }
    db.close();
    return titles;
}

// A key that is absent reads as empty text, which the media loop then treats as an unusable path.
juce::String extractionTextOf (const juce::var& object, const char* key)
{
    const auto& value = object.getProperty (key, {});
    return value.isVoid() ? juce::String() : value.toString();
}

// Runs "UPDATE carts SET file_path = new WHERE file_path = old" for every pair
// on a verified read-write connection and folds the log back into the file.
// Answers the statements run; -1 when the file does not open.
int relinkCartPaths (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& newAndOld)
{
    SQLiteDatabase db;
    if (! db.openVerified (file, false, SetFileSchema::own()))
        return -1;
    int run = 0;
    {
        // One prepared statement serves all pairs; parameter 1 is the new path and parameter 2 the
        // old one, matching the order inside each pair.
        auto update = db.prepare ("UPDATE carts SET file_path = ?1 WHERE file_path = ?2;");
        for (const auto& [newPath, oldPath] : newAndOld)
        {
            if (! update.isValid())
                break;
            // SQLite refuses new bindings on a statement that has been stepped, so the reset has
            // to come before the two binds.
            update.reset();
            update.bindText (1, newPath);
            update.bindText (2, oldPath);
            update.step();
            // Counts statements, not carts: a path used by three carts adds 1, and so does a path
            // no cart uses.
            ++run;
        }
    }
    // Closing the last connection folds the log back and removes its files.
    db.exec ("PRAGMA wal_checkpoint(TRUNCATE);");
    db.close();
    return run;
}
} // namespace

// From the moment the copy begins, each failing exit deletes the temporary Set file and fills the
// error. Media already placed in the cache, and library registrations already made, are not undone
// here.
bool SetPackage::extractPayload (const juce::File& packageFile, const juce::File& targetSetFile,
                                 const juce::File& mediaRoot, MediaLibrary* library, ImportResult& result,
                                 juce::String& error, double* progress, const CancelToken* cancel)
{
    // Clears counts and lists of an earlier run, so a result object can be passed in again.
    result = ImportResult {};
    if (progress != nullptr)
        *progress = 0.0;
    if (extractionCanceled (cancel))
    {
        error = extractCanceledText;
        return false;
    }

    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok)
    {
        error = juce::String (PackageArchiveReader::damagedPackageMessage) + (reason.isNotEmpty() ? ": " + reason : "");
        return false;
    }

    // Asked before anything is written, so a refusal here has nothing to clean up.
    if (const auto tooLarge = packageRead::describeUnpackRefusal (archive, mediaRoot); tooLarge.isNotEmpty())
    {
        error = tooLarge;
        return false;
    }

    const int setIndex = archive.indexOf (extractSetDataPath);
    if (setIndex < 0)
    {
        error = "Package is missing set-data/set.plinova";
        return false;
    }

    const auto folder = targetSetFile.getParentDirectory();
    folder.createDirectory();
    // The temporary file lies in the target's own folder, so the final move stays within one
    // folder. The UUID keeps two imports of the same name apart: "Live.plinova" is built as
    // "Live.tmp-", a UUID and ".plinova".
    const auto temp = childFileNamed (folder, targetSetFile.getFileNameWithoutExtension() + ".tmp-" + makeRandomUuid()
                                              + ".plinova");

    {
        auto in = archive.createStreamForEntry (setIndex);
        if (in == nullptr)
        {
            error = "Could not open set-data/set.plinova in archive";
            return false;
        }
        juce::String copyError;
        if (! copyStreamToTempPackage (*in, temp, copyError, cancel, extractCanceledText))
        {
            deleteTempSetFile (temp);
            // The copy helper words its open failure for packages; that one message is exchanged
            // for one about the Set file, and the others pass through unchanged.
            error = copyError == "Could not open temp package file for write" ? "Could not open temp set file for write"
                                                                             : copyError;
            return false;
        }
    }

    // Has to precede the title query and the relinking, which both run SQL on this file.
    if (const auto refusal = setDataRefusal (temp); refusal.isNotEmpty())
    {
        deleteTempSetFile (temp);
        error = refusal;
        return false;
    }

    // Read before the relinking, while the carts still hold the original paths that the manifest
    // items are matched by.
    const auto preferredTitles = readPreferredCartTitles (temp);

    std::vector<std::pair<juce::String, juce::String>> pairs; // (original path, local path)

    // Without a media manifest or a media root the carts keep their recorded paths, and
    // mediaManifestRead stays false.
    if (archive.indexOf (packageLayout::mediaManifestPath) >= 0 && mediaRoot != juce::File())
    {
        juce::var manifest;
        juce::String unusable;
        const auto* items = packageRead::mediaManifestItems (archive, manifest, &unusable);
        if (items == nullptr)
        {
            // Imported without its media the Set would keep the paths of the
            // machine that made the package.
            deleteTempSetFile (temp);
            error = unusable;
            return false;
        }

        if (items != nullptr)
        {
            // Repeated items refuse the whole package before the first media file is extracted.
            if (const auto repeated = packageRead::describeRepeatedMediaItem (*items); repeated.isNotEmpty())
            {
                deleteTempSetFile (temp);
                error = repeated;
                return false;
            }
            std::map<juce::String, juce::String> checksums;
            readPackageChecksumMap (archive, checksums);

            mediaRoot.createDirectory();
            result.mediaManifestRead = true;
            result.mediaItemCount = items->size();
            const int n = items->size();

            // Answers the path the carts will be pointed at: the library's playable file when
            // registration yields one, else the extracted file itself. Without an open library the
            // file is queued in pendingRegistrations for the caller, and the carts get the
            // extracted file's path.
            const auto registerLocal = [&] (const juce::File& local, const juce::String& originalPath,
                                            const juce::String& originalFilename, const juce::String& title)
            {
                if (library != nullptr && library->isOpen())
                {
                    const auto assetId = library->registerExistingFile (local, originalPath, {}, originalFilename, title);
                    if (assetId.isNotEmpty())
                    {
                        ++result.registeredCount;
                        const auto playable = library->getPlayableFilePath (assetId);
                        if (playable.isNotEmpty())
                            return playable;
                    }
                    return local.getFullPathName();
                }
                result.pendingRegistrations.push_back ({ originalPath, local, originalFilename, title });
                return local.getFullPathName();
            };

            for (int i = 0; i < n; ++i)
            {
                if (extractionCanceled (cancel))
                {
                    deleteTempSetFile (temp);
                    error = extractCanceledText;
                    return false;
                }
                // Set as an item starts, not when it is done: with 4 items the second one shows 2
                // / 4 * 0.95 = 0.475. The loop ends at 0.95, and this function does not raise it
                // further.
                if (progress != nullptr)
                    *progress = (double) (i + 1) / (double) std::max (n, 1) * 0.95;

                const auto& item = items->getReference (i);
                const auto packagePath = extractionTextOf (item, "package_path");
                const auto originalPath = extractionTextOf (item, "original_path");
                const auto originalFilename = extractionTextOf (item, "original_filename");
                const bool missing = (bool) item.getProperty ("missing", false);
                const auto preferred = preferredTitles.find (originalPath);
                // A cart name found under the item's original path is handed over as the preferred
                // title; otherwise that argument is empty.
                const auto title = deriveAssetTitle (originalFilename, originalPath,
                                                     preferred != preferredTitles.end() ? preferred->second
                                                                                        : juce::String());
                // An item marked missing is only counted. Its carts keep the original path, as no
                // pair is added.
                if (missing)
                {
                    ++result.missingCount;
                    continue;
                }
                // An item with an empty path, an overlong original path, or a package path that
                // maps to no cache file is counted as invalid and skipped; the rest of the import
                // continues.
                if (packagePath.isEmpty() || originalPath.isEmpty() || ! fitsPathLength (originalPath)
                    || mediaCacheFileForPackagePath (mediaRoot, packagePath) == juce::File())
                {
                    ++result.invalidCount;
                    continue;
                }

                if (library != nullptr && library->isOpen())
                    if (const auto* asset = library->findAssetBySourcePathKey (canonicalisePathKey (originalPath)))
                    {
                        // An asset the library already knows by this source path saves the
                        // extraction, but only if its playable file is still on disk. Otherwise
                        // the item falls through and is extracted from the package.
                        const auto playable = library->getPlayableFilePath (asset->id);
                        if (playable.isNotEmpty() && juce::File (playable).existsAsFile())
                        {
                            pairs.emplace_back (originalPath, playable);
                            ++result.reusedCount;
                            continue;
                        }
                    }

                juce::File local;
                juce::String itemError;
                // Reused and copied items are both registered and paired, and differ just in the
                // counter. An invalid item adds no pair, so its carts keep the original path.
                switch (extractPackageMediaItem (archive, packagePath, mediaRoot, checksums, local, itemError, cancel,
                                                 extractCanceledText))
                {
                    case PackageMediaOutcome::canceled:
                        deleteTempSetFile (temp);
                        error = extractCanceledText;
                        return false;
                    case PackageMediaOutcome::invalid:
                        ++result.invalidCount;
                        break;
                    case PackageMediaOutcome::reused:
                        pairs.emplace_back (originalPath, registerLocal (local, originalPath, originalFilename, title));
                        ++result.reusedCount;
                        break;
                    case PackageMediaOutcome::copied:
                        pairs.emplace_back (originalPath, registerLocal (local, originalPath, originalFilename, title));
                        ++result.copiedCount;
                        break;
                }
            }
        }
    }

    if (! pairs.empty())
    {
        if (extractionCanceled (cancel))
        {
            deleteTempSetFile (temp);
            error = extractCanceledText;
            return false;
        }
        std::vector<std::pair<juce::String, juce::String>> newAndOld;
        for (const auto& [originalPath, localPath] : pairs)
        {
            // Keyed by local path, so when two original paths end at one local file the map keeps
            // the later one, while newAndOld still carries both.
            result.relinkedPaths[localPath] = originalPath;
            newAndOld.emplace_back (localPath, originalPath);
        }
        // The -1 of a failed open is reported as 0.
        result.relinkedCartCount = std::max (0, relinkCartPaths (temp, newAndOld));
    }

    // The last point where a cancel takes effect; after it the file is published.
    if (extractionCanceled (cancel))
    {
        deleteTempSetFile (temp);
        error = extractCanceledText;
        return false;
    }

    // The new Set file never replaces a file that appeared under its name meanwhile.
    bool existed = false;
    // The existed flag separates a name taken in the meantime from other move failures, which get
    // the general message.
    if (! moveFileWithoutReplacing (temp, targetSetFile, &existed))
    {
        deleteTempSetFile (temp);
        error = existed ? "A file named " + targetSetFile.getFileName() + " appeared meanwhile; nothing was replaced"
                        : "Could not publish the imported Set file";
        return false;
    }
    return true;
}

// Passing no library makes each extracted file a pending registration, and those are what the map
// is applied to afterwards.
bool SetPackage::extractPayloadWithLocalMedia (const juce::File& packageFile, const juce::File& targetSetFile,
                                               const juce::File& mediaRoot, const LocalMediaMap* localMedia,
                                               ImportResult& result, juce::String& error, double* progress,
                                               const CancelToken* cancel)
{
    if (! extractPayload (packageFile, targetSetFile, mediaRoot, nullptr, result, error, progress, cancel))
        return false;
    // Without a map, or when no media manifest was read, there are no registrations to redirect
    // and the first pass stands.
    if (localMedia == nullptr || ! result.mediaManifestRead)
        return true;

    std::vector<std::pair<juce::String, juce::String>> newAndOld;
    // The callback delivers the cache path first and the library path second; they are swapped
    // into the new-then-old order relinkCartPaths expects.
    relinkRegistrationsToLocalMedia (
        *localMedia, result.pendingRegistrations, result.relinkedPaths, result.reusedCount, result.copiedCount,
        [&newAndOld] (const juce::String& storePath, const juce::String& libraryPath)
        { newAndOld.emplace_back (libraryPath, storePath); });
    // The first pass already replaced the original paths, so the old value to match is now the
    // cache path. This update works on the published target file, since the temporary one has been
    // moved.
    if (! newAndOld.empty())
        relinkCartPaths (targetSetFile, newAndOld);
    return true;
}
} // namespace plinova

/*
 * Builds the names of packaged media and temporary files, and swaps a finished file into place.
 * Temporary and backup names lie beside their target, so a move between them stays in one folder.
 * replaceFileViaBackup takes charge of the temporary file whatever the outcome: it either becomes
 * the destination or is deleted, so a caller can't try again with the same file.
 */
#include "packages/PackageLayout.h"

#include "platform/ChildFileWithin.h"
#include "platform/DurableFileMove.h"
#include "platform/RandomUuid.h"
#include "platform/RegularFileCopy.h"

namespace plinova
{
juce::String packageLayout::isoTimestamp (juce::Time time)
{
    return time.toISO8601 (true);
}

juce::String packageMediaAssetPath (const juce::String& key, const juce::String& fileName)
{
    // Unsigned arithmetic wraps on long keys instead of overflowing. The key "ab" gives 97 * 101 +
    // 98 = 9895, hex 26a7, and so the folder 000026a7.
    juce::uint64 hash = 0;
    for (auto c : key)
        hash = hash * 101 + (juce::uint64) c;

    auto folder = juce::String::toHexString ((juce::int64) hash);
    // Hashes longer than eight digits keep only their leading ones, so different keys can share a
    // folder.
    folder = folder.paddedLeft ('0', 8).substring (0, 8);
    return juce::String (packageLayout::mediaAssetsFolder) + folder + "/" + juce::File::createLegalFileName (fileName);
}

juce::File proposedPackageFile (const juce::File& folder, const juce::String& name, const juce::String& fallbackName)
{
    if (name.isEmpty())
        return folder;
    const auto proposed = childFileNamed (folder, name);
    return proposed != juce::File() ? proposed : childFileNamed (folder, fallbackName);
}

juce::File makeTempSiblingFile (const juce::File& target, const juce::String& suffix)
{
    return siblingFileWithin (target, target.getFileName() + ".tmp-" + makeRandomUuid() + suffix);
}

bool replaceFileViaBackup (const juce::File& tempFile, const juce::File& destination, juce::String& error,
                           const CancelToken* cancel, const juce::String& cancelText)
{
    const auto canceled = [cancel] { return cancel != nullptr && cancel->isCanceled(); };

    if (canceled())
    {
        error = cancelText;
        tempFile.deleteFile();
        return false;
    }

    juce::File backup;
    if (destination.existsAsFile())
    {
        backup = makeTempSiblingFile (destination, ".backup");
        juce::String unreadable;
        // A second name needs no copying of data; the byte copy is tried only when the link can't
        // be made.
        if (! linkFileName (destination, backup) && ! copyRegularFile (destination, backup, unreadable))
        {
            backup.deleteFile();
            error = "Could not prepare existing destination file for replacement";
            tempFile.deleteFile();
            return false;
        }
    }

    // This is the last point at which a cancel counts: once the move below succeeds the result is
    // true.
    if (canceled())
    {
        error = cancelText;
        // The backup is moved back only if the destination has vanished meanwhile. Otherwise the
        // old file still stands there and the backup is just a spare name to remove.
        if (backup != juce::File() && ! destination.exists() && backup.existsAsFile())
            moveFileDurably (backup, destination);
        else if (backup != juce::File())
            backup.deleteFile();
        tempFile.deleteFile();
        return false;
    }

    if (moveFileDurably (tempFile, destination))
    {
        if (backup != juce::File())
            backup.deleteFile();
        return true;
    }

    error = "Could not move temp package file to destination";
    if (backup != juce::File())
    {
        if (! destination.exists() && backup.existsAsFile())
            moveFileDurably (backup, destination);
        else
            backup.deleteFile();
    }
    tempFile.deleteFile();
    return false;
}
} // namespace plinova

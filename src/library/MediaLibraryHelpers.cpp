/*
 * Holds the library's rules for ids, titles and folder names, and does the file work on asset
 * folders and database side files. The ids made by newPrefixedId and the test in isAssetFolderName
 * have to agree in form, because forEachAssetFolder recognises asset folders by their names and
 * places alone. None of the functions keeps state between calls.
 */
#include "library/MediaLibraryHelpers.h"

#include "platform/FileLockProbe.h"

namespace plinova
{
namespace
{
    // The UUID's text is 32 hex digits without dashes, and the first 12 are kept. No check against
    // existing ids is made here.
    juce::String newPrefixedId (const char* prefix)
    {
        return prefix + juce::Uuid().toString().substring (0, 12).toLowerCase();
    }

    bool isDigits (const juce::String& name, int length)
    {
        return name.length() == length && name.containsOnly ("0123456789");
    }

    // The list is complete before it is returned, so a caller may delete the folders it walks
    // through without disturbing an open directory iteration.
    std::vector<juce::File> subFolders (const juce::File& folder)
    {
        std::vector<juce::File> result;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
            result.push_back (entry.getFile());
        return result;
    }

    bool isEmptyFolder (const juce::File& folder)
    {
        return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0;
    }

    // The file's name without its extension, trimmed. Either slash ends a
    // folder name: original paths may come from packages made on Windows.
    juce::String baseName (const juce::String& path)
    {
        // Without a slash both searches give -1 and the whole path is the name.
        // "spots/Intro.v2.wav" gives "Intro.v2", while ".wav" stays whole because a dot in first
        // place starts no extension.
        const auto name = path.substring (juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\')) + 1);
        const auto dot = name.lastIndexOfChar ('.');
        return (dot > 0 ? name.substring (0, dot) : name).trim();
    }
} // namespace

juce::String codecNameForExtension (const juce::String& extension)
{
    const auto ext = extension.toLowerCase();
    if (ext.isEmpty())
        return {};
    if (ext == ".wav") return "WAV";
    if (ext == ".mp3") return "MP3";
    if (ext == ".flac") return "FLAC";
    if (ext == ".aif" || ext == ".aiff") return "AIFF";
    if (ext == ".ogg") return "OGG";
    if (ext == ".m4a") return "M4A";
    // Drops the first character, taken to be the dot: ".aac" gives "AAC".
    return ext.substring (1).toUpperCase();
}

juce::String libraryFolderDisplayName (const juce::String& folderPath)
{
    if (folderPath.isEmpty())
        return "Standalone";
    // Trailing slashes go first, so "/shows/2024/" gives "2024" and not an empty name. For "/"
    // nothing is left, and the path itself is returned.
    const auto trimmed = folderPath.trimCharactersAtEnd ("/\\");
    const auto name = trimmed.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    return name.isNotEmpty() ? name : folderPath;
}

juce::String deriveAssetTitle (const juce::String& localFilePath, const juce::String& originalPath,
                               const juce::String& preferredTitle)
{
    const auto local = baseName (localFilePath);
    // The comparison ignores case. "original.wav" with the preferred title "Morning Show" gives
    // "Morning Show", while "Intro.wav" gives "Intro" whatever title is preferred.
    if (local.isNotEmpty() && ! local.equalsIgnoreCase ("original"))
        return local;

    const auto preferred = preferredTitle.trim();
    if (preferred.isNotEmpty() && ! preferred.equalsIgnoreCase ("original"))
        return preferred;

    if (local.isNotEmpty())
        return local;
    return baseName (originalPath);
}

juce::String newMediaAssetId() { return newPrefixedId ("media_"); }
juce::String newMediaVariantId() { return newPrefixedId ("var_"); }
juce::String newLibraryFolderId() { return newPrefixedId ("libf_"); }
juce::String newWaveformRowId() { return newPrefixedId ("wf_"); }

bool isAssetFolderName (const juce::String& name)
{
    // The prefix has 6 characters and the digits are 12, which makes 18. Upper-case digits are
    // refused, as newPrefixedId writes lower case.
    return name.length() == 18 && name.startsWith ("media_")
        && name.substring (6).containsOnly ("0123456789abcdef");
}

int64_t folderBytes (const juce::File& folder)
{
    int64_t total = 0;
    // noCycles keeps a symbolic link that points back up the tree from making the walk endless.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                             juce::File::FollowSymlinks::noCycles))
        total += entry.getFileSize();
    return total;
}

void forEachAssetFolder (const juce::File& mediaRoot, const std::function<void (const juce::File&)>& visit,
                         bool removeEmptiedYearsAndMonths)
{
    if (! mediaRoot.isDirectory())
        return;
    for (const auto& year : subFolders (mediaRoot))
    {
        // Under the root, 2024/05/media_0123456789ab is visited, but nothing below a folder named
        // "2024b" or a month named "5".
        if (! isDigits (year.getFileName(), 4))
            continue;
        for (const auto& month : subFolders (year))
        {
            if (! isDigits (month.getFileName(), 2))
                continue;
            for (const auto& assetFolder : subFolders (month))
                if (isAssetFolderName (assetFolder.getFileName()))
                    visit (assetFolder);
            // Tested after the visits, so that asset folders deleted by visit no longer count.
            // Months are handled before their year, which lets a year emptied by its last month go
            // in the same pass.
            if (removeEmptiedYearsAndMonths && isEmptyFolder (month))
                month.deleteFile();
        }
        if (removeEmptiedYearsAndMonths && isEmptyFolder (year))
            year.deleteFile();
    }
}

void deleteDatabaseSideFiles (const juce::File& databaseFile)
{
    // The suffix is added to the full name, extension included: "library.db" gives
    // "library.db-wal".
    for (const char* suffix : { "-wal", "-shm", "-journal" })
        juce::File (databaseFile.getFullPathName() + suffix).deleteFile();
}

bool checkDatabaseReleased (const juce::File& databaseFile, juce::String& errorOut)
{
    errorOut.clear();
    const juce::File shm (databaseFile.getFullPathName() + "-shm");
    for (const auto& file : { databaseFile, shm })
    {
        // Without a -shm file no connection is using the database in WAL mode.
        if (file == shm && ! shm.existsAsFile())
            continue;

        // The first file that fails the probe ends the check; errorOut stays empty when none does.
        int code = 0;
        if (! probeExclusiveFileLock (file, code))
        {
            errorOut = "Sharing check failed with code " + juce::String (code) + " for " + file.getFullPathName();
            return false;
        }
    }
    return true;
}

juce::String nowIso()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}
} // namespace plinova

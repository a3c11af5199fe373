/*
 * Decides which files count as importable audio and gathers them from a folder tree. The scan
 * keeps the folders still to be listed on a stack, reads them one at a time, sorts their entries
 * into folders, files and skipped ones, and puts the files through the extension test before
 * ordering the result. stop and state are atomic, so another thread may raise the one and read the
 * other meanwhile. Nothing here lowers stop again: a scanner once stopped answers later scans as
 * cancelled until its owner clears the flag.
 */
#include "import/pipeline/AudioFolderScanner.h"

#include "platform/PathKey.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace plinova
{
const juce::StringArray& supportedAudioExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aiff", ".aif", ".flac", ".mp3", ".ogg", ".m4a", ".aac", ".m4b" };
    return extensions;
}

juce::String supportedAudioFileFilter()
{
    juce::StringArray patterns;
    for (const auto& e : supportedAudioExtensions())
        patterns.add ("*" + e);
    return patterns.joinIntoString (";");
}

bool isSupportedAudioFile (const juce::File& file)
{
    // The list is lower case and contains compares with case, so "Kick.WAV" has to become ".wav"
    // before the lookup.
    const auto extension = file.getFileExtension().toLowerCase();
    return extension.isNotEmpty() && supportedAudioExtensions().contains (extension);
}

void appendUniqueFolder (std::vector<juce::File>& folders, const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    const auto key = canonicalisePathKey (folder.getFullPathName());
    // The keys of the folders already held are worked out again on each call, so the cost of an
    // append grows with the list.
    for (const auto& f : folders)
        if (canonicalisePathKey (f.getFullPathName()) == key)
            return;
    folders.push_back (folder);
}

namespace
{
    // Character-by-character comparison after upper-casing each character.
    bool lessIgnoringCase (const juce::File& a, const juce::File& b)
    {
        // getFullPathName returns a reference to the file's own string, so these pointers stay
        // valid as long as a and b do.
        auto p = a.getFullPathName().getCharPointer();
        auto q = b.getFullPathName().getCharPointer();
        for (;;)
        {
            const auto x = juce::CharacterFunctions::toUpperCase (p.getAndAdvance());
            const auto y = juce::CharacterFunctions::toUpperCase (q.getAndAdvance());
            // The terminating zero takes part in the comparison, so a path that is the start of
            // another sorts first: "/a/kick" comes before "/a/kick2".
            if (x != y)
                return x < y;
            if (x == 0)
                return false;
        }
    }
} // namespace

AudioFolderScanner::Result AudioFolderScanner::scan (const juce::File& root, bool recursive,
                                                     std::function<void (int, int)> progress)
{
    Result result;
    state.store (scanning);
    if (stop.load())
    {
        result.cancelled = true;
        state.store (stopped);
        return result;
    }

    // At least one folder is allowed, so a limit of 0 or less still lists the root itself.
    const int maxFolders = std::max (1, (int) folderLimit);
    if (root.isDirectory())
    {
        // Last in, first out: the subfolder found last is listed next. Sorting hides this order in
        // a full scan, but it decides which files are found when a limit ends the scan early.
        std::vector<juce::String> stack { root.getFullPathName() };
        juce::String firstNotUtf8Folder;
        bool ended = false;
        while (! stack.empty() && ! ended)
        {
            if (stop.load())
            {
                result.cancelled = true;
                break;
            }
            const auto folder = std::move (stack.back());
            stack.pop_back();
            if (result.dirs >= maxFolders)
            {
                result.limitReached = true;
                break;
            }
            // Counted before opening, so a folder that cannot be listed still uses up one of the
            // limit.
            ++result.dirs;

            // The folder's direct entries, hidden ones included, in the
            // file system's order; a folder that cannot be listed adds nothing.
            if (auto* dir = opendir (folder.toRawUTF8()))
            {
                const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";
                while (auto* entry = readdir (dir))
                {
                    const char* name = entry->d_name;
                    // "." would list the same folder again and ".." would climb out of the root;
                    // names such as ".hidden" or "..." pass.
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                        continue;
                    if (stop.load())
                    {
                        result.cancelled = true;
                        ended = true;
                        break;
                    }
                    // A name that is not UTF-8 cannot become text, nor be named by it again.
                    const auto nameText = textFromUtf8 (name, std::strlen (name));
                    if (! nameText.has_value())
                    {
                        if (result.notUtf8Names++ == 0)
                            firstNotUtf8Folder = folder;
                        if (result.notUtf8Paths.size() < maxNamedNotUtf8)
                            result.notUtf8Paths.add (escapedText (prefix) + escapedBytesText (name, std::strlen (name)));
                        continue;
                    }
                    const auto path = prefix + *nameText;
                    auto type = entry->d_type;
                    bool isLink = type == DT_LNK;
                    bool isDir = type == DT_DIR;
                    bool isFile = type == DT_REG;
                    // Some file systems leave d_type unknown, so lstat, which does not follow
                    // links, supplies the kind. If it fails for an unknown entry, all three flags
                    // stay false and the entry is dropped.
                    if (type == DT_UNKNOWN || isLink)
                    {
                        struct stat info {};
                        if (lstat (path.toRawUTF8(), &info) == 0)
                        {
                            isLink = S_ISLNK (info.st_mode);
                            isDir = S_ISDIR (info.st_mode);
                            isFile = S_ISREG (info.st_mode);
                        }
                        if (isLink)
                        {
                            // A link counts as what it points at: a linked
                            // file is a file, a linked folder is skipped.
                            struct stat target {};
                            // stat follows the link. A dangling one fails here, so it is neither
                            // folder nor file and is passed over uncounted.
                            const bool resolved = stat (path.toRawUTF8(), &target) == 0;
                            isDir = resolved && S_ISDIR (target.st_mode);
                            isFile = resolved && ! isDir;
                        }
                    }
                    if (isDir)
                    {
                        // This test comes before the link test, so a flat scan does not count
                        // linked folders in skippedLinks.
                        if (! recursive)
                            continue;
                        // Following a linked folder could lead out of the root, or round in a
                        // circle when it points at a parent.
                        if (isLink)
                        {
                            ++result.skippedLinks;
                            continue;
                        }
                        // Listed and waiting folders together stay within the limit. With a limit
                        // of 3, one folder listed and two waiting, the next subfolder ends the
                        // scan, and the two waiting are not listed either.
                        if ((int) stack.size() + result.dirs >= maxFolders)
                        {
                            result.limitReached = true;
                            ended = true;
                            break;
                        }
                        stack.push_back (path);
                        continue;
                    }
                    if (! isFile)
                        continue; // sockets, devices and pipes are not files to import
                    ++result.filesSeen;
                    const juce::File file (path);
                    if (isSupportedAudioFile (file))
                        result.files.add (file);
                    else
                        ++result.nonAudioFiles;
                    // Tested after the file was counted, audio or not, so a folder holding exactly
                    // as many files as the limit also reports limitReached, with its last file
                    // kept.
                    if (result.filesSeen >= fileLimit)
                    {
                        result.limitReached = true;
                        ended = true;
                        break;
                    }
                }
                closedir (dir);
            }
            if (! ended && progress)
                progress (result.dirs, result.filesSeen);
        }
        if (result.notUtf8Names > 0)
            juce::Logger::writeToLog ("[library.scan] skipped " + juce::String (result.notUtf8Names)
                                      + (result.notUtf8Names == 1 ? " name that is" : " names that are")
                                      + " not UTF-8 text, the first in \"" + escapedText (firstNotUtf8Folder) + "\"");
    }

    // Stable: insertion for short lists, std::stable_sort (a buffered merge sort) otherwise.
    if (result.files.size() <= 32)
    {
        // Neighbours are swapped only when strictly less, so paths that differ only in case keep
        // the order they were found in.
        for (int i = 1; i < result.files.size(); ++i)
            for (int k = i; k > 0 && lessIgnoringCase (result.files.getReference (k), result.files.getReference (k - 1)); --k)
                result.files.swap (k, k - 1);
    }
    else
    {
        std::stable_sort (result.files.begin(), result.files.end(), lessIgnoringCase);
    }

    // A scan ended by a limit still counts as finished; only limitReached tells it apart. A
    // cancelled one returns what it had found so far, sorted as well.
    state.store (result.cancelled ? stopped : finished);
    return result;
}
} // namespace plinova

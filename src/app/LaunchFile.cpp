#include "app/LaunchFile.h"
#include "platform/SystemErrorText.h"

#include "packages/PackageArchiveReader.h"
#include "platform/BoundedJson.h"
#include "platform/PathLength.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr std::string_view launchFileExtensions[] = { ".plinova", ".plinovapkg", ".plinovaset", ".plinovabankpkg" };
} // namespace

bool hasLaunchFileExtension (const juce::File& file)
{
    for (const auto extension : launchFileExtensions)
        if (file.hasFileExtension (juce::String (extension.data(), extension.size())))
            return true;
    return false;
}

bool argumentNamesLaunchFile (const char* bytes, size_t size)
{
    const std::string_view argument (bytes, size);
    if (argument.starts_with ("--"))
        return false;
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    for (const auto extension : launchFileExtensions)
        if (argument.size() >= extension.size()
            && std::equal (extension.begin(), extension.end(), argument.end() - (std::ptrdiff_t) extension.size(),
                           [&lower] (char a, char b) { return a == lower (b); }))
            return true;
    return false;
}

namespace
{
// The working folder as text, or nothing with `problem` set when its name is
// not UTF-8 text or it cannot be read (removed, or a path longer than any
// the system takes).
std::optional<juce::File> workingFolderForArguments (juce::String& problem)
{
    char buffer[PATH_MAX + 1];
    if (::getcwd (buffer, sizeof (buffer)) == nullptr)
    {
        problem = "the folder it was given in cannot be read (" + systemErrorText (errno) + ")";
        return std::nullopt;
    }
    const auto size = std::strlen (buffer);
    const auto text = textFromUtf8 (buffer, size);
    if (! text.has_value() || ! juce::File::isAbsolutePath (*text))
    {
        problem = "the name of the folder it was given in is not UTF-8 text (\"" + escapedBytesText (buffer, size) + "\")";
        return std::nullopt;
    }
    return juce::File (*text);
}

// The type bits of what `file` names, links followed; nothing when it is not
// there or cannot be looked at (errno says why).
std::optional<mode_t> fileTypeOf (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return info.st_mode & S_IFMT;
}
} // namespace

juce::String launchFileRefusal (const juce::String& name, const juce::String& reason)
{
    return "Could not open launch file \"" + name + "\": " + reason;
}

juce::String notUtf8LaunchFileRefusal (const juce::String& escaped)
{
    return launchFileRefusal (escaped, "its name is not UTF-8 text");
}

juce::File findLaunchFileArgument (const juce::StringArray& arguments, juce::StringArray* refusals)
{
    std::optional<juce::File> workingFolder;
    juce::String workingFolderProblem;
    bool workingFolderRead = false;
    for (auto argument : arguments)
    {
        argument = argument.unquoted().trim();
        if (argument.isEmpty() || argument.startsWith ("--"))
            continue;
        // No file has a path longer than any path here; juce::File would
        // take time in the square of its length to find that out.
        if (! fitsPathLength (argument))
        {
            juce::Logger::writeToLog ("[launch] argument skipped: " + overlongPathReason (argument, "its path"));
            continue;
        }
        if (! argument.startsWithChar ('/'))
        {
            if (! std::exchange (workingFolderRead, true))
                workingFolder = workingFolderForArguments (workingFolderProblem);
            if (! workingFolder.has_value())
            {
                juce::Logger::writeToLog ("[launch] argument skipped: " + workingFolderProblem);
                if (refusals != nullptr && hasLaunchFileExtension (juce::File ("/" + argument)))
                    refusals->add (launchFileRefusal (escapedText (argument), workingFolderProblem));
                continue;
            }
        }
        // The shell has expanded a "~" it meant: one still here begins a
        // name ("~Gig.plinova"), which juce::File would read as a home folder.
        const auto file = argument.startsWithChar ('/')
                              ? juce::File (argument)
                              : workingFolder->getChildFile (argument.startsWithChar ('~') ? "./" + argument : argument);
        if (! hasLaunchFileExtension (file))
            continue;
        // Only a regular file is opened: a FIFO, a socket or a device under
        // a launch file's name would be waited on, a folder holds no Set.
        // Judged by the file's type itself (juce::File takes a socket for a
        // folder, so its tests would pass one over without a word).
        const auto type = fileTypeOf (file);
        if (! type.has_value())
            continue;
        if (S_ISREG (*type))
            return file;
        juce::Logger::writeToLog ("[launch] argument skipped, not a regular file: " + file.getFullPathName());
        if (refusals != nullptr)
            refusals->add (launchFileRefusal (escapedText (argument), "it is not a regular file"));
    }
    return {};
}

juce::String handedOverLaunchFileProblem (const juce::String& path, juce::File& file)
{
    file = fileAtPath (path);
    if (file == juce::File())
        return fitsPathLength (path) ? "it is not an absolute path" : overlongPathReason (path, "its path");
    const auto type = fileTypeOf (file);
    juce::String problem;
    if (! type.has_value())
        problem = errno == ENOENT || errno == ENOTDIR ? juce::String ("it is not there") : "it cannot be looked at (" + systemErrorText (errno) + ")";
    else if (! S_ISREG (*type))
        problem = "it is not a regular file";
    else if (! hasLaunchFileExtension (file))
        problem = "it has no launch file extension";
    if (problem.isNotEmpty())
        file = juce::File();
    return problem;
}

juce::StringArray splitCommandLine (const juce::String& commandLine)
{
    juce::StringArray tokens;
    juce::String current;
    bool inQuotes = false;
    bool hasToken = false;
    for (auto p = commandLine.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
        {
            inQuotes = ! inQuotes;
            hasToken = true;
        }
        else if (! inQuotes && (c == ' ' || c == '\t'))
        {
            if (hasToken)
                tokens.add (current);
            current.clear();
            hasToken = false;
        }
        else
        {
            current += juce::String::charToString (c);
            hasToken = true;
        }
    }
    if (hasToken)
        tokens.add (current);
    return tokens;
}

juce::String readLaunchPackageType (const juce::File& package)
{
    // The archive is read as every package is: the directory's bounds, its
    // names and the entry's size are checked before anything is read, and
    // the manifest is read whole only within its bound, as UTF-8 text.
    PackageArchiveReader archive;
    juce::String reason;
    juce::String manifest;
    if (archive.open (package, reason) != PackageArchiveReader::OpenResult::ok
        || ! archive.readEntryAsText ("manifest.json", maxLaunchManifestBytes, manifest, reason))
    {
        juce::Logger::writeToLog ("[launch] package type not read from " + package.getFileName() + ": " + reason);
        return {};
    }
    const auto json = boundedJson::parseOrVoid (manifest, maxLaunchManifestBytes);
    if (auto* object = json.getDynamicObject())
        return object->getProperty ("package_type").toString();
    return {};
}
} // namespace plinova

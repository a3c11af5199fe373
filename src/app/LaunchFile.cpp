#include "app/LaunchFile.h"

#include "platform/BoundedJson.h"
#include "platform/PathLength.h"

#include <memory>

namespace plinova
{
bool hasLaunchFileExtension (const juce::File& file)
{
    return file.hasFileExtension (".plinova;.plinovapkg;.plinovaset;.plinovabankpkg");
}

juce::File findLaunchFileArgument (const juce::StringArray& arguments)
{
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
        // The shell has expanded a "~" it meant: one still here begins a
        // name ("~Gig.plinova"), which juce::File would read as a home folder.
        const auto file = argument.startsWithChar ('/')
                              ? juce::File (argument)
                              : juce::File::getCurrentWorkingDirectory().getChildFile (
                                  argument.startsWithChar ('~') ? "./" + argument : argument);
        if (file.existsAsFile() && hasLaunchFileExtension (file))
            return file;
    }
    return {};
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
    juce::ZipFile zip (package);
    const int index = zip.getIndexOfFileName ("manifest.json");
    const auto* entry = index >= 0 ? zip.getEntry (index) : nullptr;
    if (entry == nullptr || entry->filename != "manifest.json")
        return {};
    if (entry->uncompressedSize < 0 || entry->uncompressedSize > maxLaunchManifestBytes)
    {
        juce::Logger::writeToLog ("[launch] manifest too large in " + package.getFileName() + " bytes="
                                  + juce::String (entry->uncompressedSize));
        return {};
    }

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    if (stream == nullptr)
        return {};
    // The size in the directory may lie: read no more than the bound.
    juce::MemoryBlock data;
    stream->readIntoMemoryBlock (data, (ssize_t) maxLaunchManifestBytes + 1);
    if ((juce::int64) data.getSize() > maxLaunchManifestBytes)
        return {};

    const auto json = boundedJson::parseOrVoid (data.toString());
    if (auto* object = json.getDynamicObject())
        return object->getProperty ("package_type").toString();
    return {};
}
} // namespace plinova

#include "app/LaunchFile.h"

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
        const auto file = juce::File::isAbsolutePath (argument)
                              ? juce::File (argument)
                              : juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        if (file.existsAsFile() && hasLaunchFileExtension (file))
            return file;
    }
    return {};
}
} // namespace plinova

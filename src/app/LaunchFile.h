#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The four kinds of file the program opens from its command line.
bool hasLaunchFileExtension (const juce::File& file);

// The first argument that names an existing file with a launch extension
// (".plinova", ".plinovapkg", ".plinovaset", ".plinovabankpkg"); an empty
// file when there is none.
juce::File findLaunchFileArgument (const juce::StringArray& arguments);
} // namespace plinova

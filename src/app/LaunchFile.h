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
// A raw command line split into tokens at spaces and tabs, double quotes
// grouping a token that holds spaces (the quotes are not kept).
juce::StringArray splitCommandLine (const juce::String& commandLine);

// The largest "manifest.json" a launch package may hold; a bigger entry
// counts as unreadable.
inline constexpr juce::int64 maxLaunchManifestBytes = 1024 * 1024;

// The "package_type" text of a package's "manifest.json"; empty when the
// archive, the entry or its JSON cannot be read, or the entry is too large.
juce::String readLaunchPackageType (const juce::File& package);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The four kinds of file the program opens from its command line.
bool hasLaunchFileExtension (const juce::File& file);

// Whether an argument's bytes, UTF-8 text or not and of any length, end in a
// launch extension (as hasLaunchFileExtension, any case); a "--" switch
// names no file.
bool argumentNamesLaunchFile (const char* bytes, size_t size);

// The first argument that names an existing regular file (after links) with
// a launch extension (".plinova", ".plinovapkg", ".plinovaset",
// ".plinovabankpkg"); an empty file when there is none. A relative argument
// is taken in the working folder; when that folder's name is not UTF-8 text,
// or it cannot be read, a relative argument with a launch extension is
// refused and `refusals` (when given) gets its refusal (launchFileRefusal,
// the argument escaped); so is one that names anything else than a regular
// file: a folder, a FIFO, a socket, a device ("it is not a regular file").
juce::File findLaunchFileArgument (const juce::StringArray& arguments, juce::StringArray* refusals = nullptr);

// Why the file at `path` (a path a later start handed over, taken whole) is
// not opened as a launch file, as launchFileRefusal's reason: "it is not
// there", "it is not a regular file", "it has no launch file extension" or
// the system's reason it cannot be looked at; empty when it is a regular file
// with a launch extension, then in `file`.
juce::String handedOverLaunchFileProblem (const juce::String& path, juce::File& file);

// Why a launch file given to this start is not opened, as the operator
// reads it: "Could not open launch file \"<name>\": <reason>" (no full
// stop: a start adds "; started empty.", a second start "."). `name` is
// shown as given (escapedBytesText for bytes that are not UTF-8 text).
juce::String launchFileRefusal (const juce::String& name, const juce::String& reason);

// The refusal of an argument whose bytes are not UTF-8 text, `escaped` as
// escapedBytesText shows them.
juce::String notUtf8LaunchFileRefusal (const juce::String& escaped);
// A raw command line split into tokens at spaces and tabs, double quotes
// grouping a token that holds spaces (the quotes are not kept).
juce::StringArray splitCommandLine (const juce::String& commandLine);

// The largest "manifest.json" a launch package may hold; a bigger entry
// counts as unreadable.
inline constexpr juce::int64 maxLaunchManifestBytes = 1024 * 1024;

// The "package_type" text of a package's "manifest.json", read as every
// package is read (PackageArchiveReader); empty when the archive, the entry
// or its JSON cannot be read, the entry is too large or is not UTF-8 text.
// Its time grows with the archive's directory: never on the message thread
// (LaunchPackageTypeReader).
juce::String readLaunchPackageType (const juce::File& package);
} // namespace plinova

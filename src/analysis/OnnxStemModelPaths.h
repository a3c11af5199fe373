#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The checks a stem model's manifest applies to its texts and paths, and the
// cancellable SHA-256 of its files.

// After trimming, exactly 64 characters of 0-9, a-f or A-F.
bool isSha256Hex (const juce::String& text);
// Trimmed and lower-cased, contains "gpl" (which covers "agpl" and "lgpl").
bool isCopyleftLicenceId (const juce::String& text);
// One of the permissive licence ids the program admits; never a copyleft one.
bool isPermittedModelLicence (const juce::String& text);
// A relative path of plain names: no drive, no colon, no empty, "." or ".." piece.
bool isSafeModelRelativePath (const juce::String& text);
// The file of a safe relative path below the manifest's folder; no file otherwise.
juce::File resolveModelRelativeFile (const juce::File& manifestFile, const juce::String& path);
// The same below a given folder; no file when the root is empty.
juce::File resolveUnderRoot (const juce::File& root, const juce::String& path);
// True when a symbolic link lies on the way from the file up to the root (the
// root itself is not tested), when the walk never meets the root, or when
// either is empty.
bool hasReparsePointBetween (const juce::File& root, const juce::File& file);
// "vocals", "drums", "bass", "other"; or "vocals", "instrumental" when allowed.
bool isSupportedStemOutputList (const juce::StringArray& stems, bool allowTwoStemOutput);

// 64 lower-case hexadecimal digits, or an empty text when the file is missing,
// cannot be read or the predicate stopped the hash (then canceled is true).
juce::String sha256OfFileHex (const juce::File& file, const IngestAnalysisCancel& cancel, bool& canceled);
juce::String sha256OfFileHex (const juce::File& file);
} // namespace plinova

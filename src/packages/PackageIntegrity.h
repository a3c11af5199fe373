#pragma once

#include "platform/CngSha256Provider.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova::packageIntegrity
{
// The archive path of the checksum manifest, the last entry of every package.
inline constexpr const char* checksumManifestPath = "checksums/files.sha256";

// Manifests above this size are refused unread.
inline constexpr juce::int64 maxChecksumManifestBytes = 64 * 1024 * 1024;

// One archive entry as a writer lists it for the checksum manifest: its bytes
// are those of sourceFile when that has a path, else those of data.
struct ChecksumEntry
{
    juce::String archivePath;
    juce::File sourceFile;
    std::shared_ptr<const juce::MemoryBlock> data;
};

enum class VerifyStatus
{
    verified = 0,
    noChecksums = 1,
    failed = 2
};

struct VerifyResult
{
    VerifyStatus status = VerifyStatus::noChecksums;
    bool noChecksumManifest = false;
    int checkedCount = 0;
    juce::StringArray missingPaths;
    juce::StringArray mismatchedPaths;
    juce::StringArray invalidEntries;
    juce::StringArray unlistedMediaPaths;
    juce::StringArray duplicatePaths; // listed again after their first line; hashed once
    juce::String message;
    bool canceled = false;
};

// Whether a path may be an archive entry path (writing) or be extracted
// (reading): not empty, no NUL, back slash or colon, not starting with "/" or
// "~" (juce::File reads both as absolute), no empty, "." or ".." piece.
bool isSafeRelativePath (const juce::String& path);

// One line of a checksum manifest. A line whose bytes are not UTF-8 has empty
// text and notUtf8 set.
struct ManifestLine
{
    juce::String text;
    bool notUtf8 = false;
};

// The lines of the manifest's bytes (up to the first NUL), split at "\n",
// "\r\n" or "\r"; at least one.
std::vector<ManifestLine> splitManifestLines (const char* bytes, size_t size);
std::vector<ManifestLine> splitManifestLines (const juce::MemoryBlock& manifest);

// How a line that is not UTF-8 is reported ("line 3 is not UTF-8 text").
juce::String notUtf8LineText (int lineNumber);

// Splits one trimmed manifest line into its lower-cased digest and its path: the
// separator is the first double space after the digest, else the first space.
// False for a line without a separator, a digest not 64 characters long or an
// unsafe path.
bool parseChecksumLine (const juce::String& line, juce::String& digest, juce::String& path);

// The manifest text over the entries (sorted by path in code-point order), or
// empty text when an entry cannot be hashed, has an unsafe path, or on cancel.
// `failure`, when given, then names the entry and the cause ("could not read
// <file> for <archive path>: <the system's reason>", "unsafe entry path: <path>");
// it stays empty on cancel.
juce::String buildChecksumManifest (std::vector<ChecksumEntry> entries, const std::function<bool()>& shouldCancel,
                                    juce::String* failure = nullptr);

// The error of a writer whose manifest could not be built, with the
// failure buildChecksumManifest named.
juce::String describeChecksumManifestFailure (const juce::String& failure);

// Verifies a package file against its checksum manifest.
VerifyResult verifyPackageFile (const juce::File& packageFile, double* progress,
                                const std::function<bool()>& shouldCancel);

// Hashes the rest of the stream; false (output untouched) when canceled or the
// stream fails.
bool sha256HexOfStream (juce::InputStream& stream, juce::String& hexOut, const std::function<bool()>& shouldCancel);
} // namespace plinova::packageIntegrity

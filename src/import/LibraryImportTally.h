#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// Who asks for an import; the value only chooses the word of the busy log line.
enum class ImportBusySource : int
{
    cueGrid = 0,
    library = 1,
    addFolder = 2,
    watchedRefresh = 3,
    sidebarAsset = 4,
    deck = 5,
    resetLibrary = 6,
    orphanCleanup = 7
};

// "cue-grid", "library", ... ; any other value gives "library".
juce::String importBusySourceName (ImportBusySource source);

// The "[import.busy] source=... reason=worker-busy action=denied count=n" line
// (a negative count prints 0).
juce::String importBusyLogLine (ImportBusySource source, int count);

// The counts of a finished import.
struct LibraryImportTally
{
    int32_t imported = 0;
    int32_t duplicate = 0;
    int32_t unsupported = 0;
    int32_t inaccessible = 0;
    int32_t failed = 0;
    juce::StringArray rejectedFiles; // source paths the library refused at commit, in commit order
    // Files and folders a folder scan skipped because their names are not
    // UTF-8 text (they cannot be named again, so neither imported); the
    // full paths of the first of them, escaped.
    int32_t notUtf8Names = 0;
    juce::StringArray notUtf8Paths;
};

// label + ": " + "N imported, N duplicate, N unsupported, N inaccessible,
// N failed" (only the counts above 0), or "nothing imported"; skipped names
// that are not UTF-8 follow as "N skipped, name not UTF-8 (a, b, c and N
// more)", with the escaped names (not the folders) of the first three.
juce::String describeImportTally (const juce::String& label, const LibraryImportTally& tally);

// The message of the dialog that follows an import with rejected files; the
// date names the day's folder under "bad media".
juce::String importRejectionsMessage (int rejectedCount, juce::Time today);
} // namespace plinova

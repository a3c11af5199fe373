#pragma once

#include "library/MissingMediaEntry.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace plinova
{
class MediaLibrary;
class SetModel;

// The open Set's carts whose media does not resolve (neither their own file
// nor the playable file of the library asset they are bound to is there: see
// MissingMediaProbe), ordered by Bank position, then slot (pads of an
// unknown Bank first).
std::vector<MissingMediaEntry> collectMissingMediaEntries (const SetModel& model, const MediaLibrary& library);

// A CSV field: quoted, with doubled quotes, when it holds a comma, a double
// quote, CR or LF; otherwise as it is.
juce::String csvEscapeField (const juce::String& text);

// What the JSON report says about the Set the rows come from.
struct MissingMediaReportSource
{
    juce::String setName;
    juce::String stableSetId;
    juce::String sourceFile;
};

// Every lone line feed becomes CR LF.
juce::String withCrLfLineEnds (const juce::String& text);
juce::String missingMediaReportCsv (const std::vector<MissingMediaEntry>& rows);
juce::String missingMediaReportJson (const std::vector<MissingMediaEntry>& rows, const MissingMediaReportSource& source,
                                     juce::Time exportedAt);

// Writes the report (CSV for a ".csv" target in any case, JSON otherwise) as
// UTF-8 without BOM through a temporary sibling; answers the status text.
juce::String writeMissingMediaReport (const std::vector<MissingMediaEntry>& rows, const juce::File& target,
                                      const MissingMediaReportSource& source);

// The files under a folder by lower-case file name, each name with its files
// in listing order. Symbolic links are followed but never round a cycle.
struct FolderFileIndex
{
    std::map<juce::String, juce::Array<juce::File>> byLowerName;
    int32_t scannedFiles = 0;

    static FolderFileIndex build (const juce::File& folder, bool recursive);
};
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

namespace plinova
{
// The program's one list of importable extensions (lower case, with the dot).
const juce::StringArray& supportedAudioExtensions();
// The same list as a file-chooser filter ("*.wav;*.aiff;...").
juce::String supportedAudioFileFilter();
// True when the file's lower-case extension is one of the list.
bool isSupportedAudioFile (const juce::File& file);
// Appends folder when it is an existing directory that the list does not
// already hold (compared by canonical path key).
void appendUniqueFolder (std::vector<juce::File>& folders, const juce::File& folder);

// Walks a folder tree with an explicit stack, under a file and a folder
// limit and a stop flag; symbolic-linked folders are skipped and counted, as
// are entries whose names are not UTF-8 text (logged once a scan, and the
// first of them named, escaped by escapedBytesText, in the result).
// Returns the supported audio files found, stably sorted by full path
// without regard to case. Runs on an import worker.
class AudioFolderScanner
{
public:
    struct Result
    {
        juce::Array<juce::File> files;
        int32_t nonAudioFiles = 0;
        int32_t dirs = 0;
        int32_t filesSeen = 0;
        int32_t skippedLinks = 0;
        int32_t notUtf8Names = 0; // entries skipped: their names are not UTF-8 text
        // The full paths of the first maxNamedNotUtf8 of them, escaped.
        juce::StringArray notUtf8Paths;
        bool cancelled = false;
        bool limitReached = false;
    };

    enum State : int
    {
        idle = 0,
        scanning = 1,
        finished = 2,
        stopped = 3
    };

    // Names kept for the operator; the count goes on past them (a folder
    // may hold any number of such names, which take no part in the limits).
    static constexpr int maxNamedNotUtf8 = 100;

    AudioFolderScanner (int fileLimitToUse = 50000, int folderLimitToUse = 50000)
        : fileLimit (fileLimitToUse), folderLimit (folderLimitToUse)
    {
    }

    // progress (dirs, filesSeen) follows each listed folder.
    Result scan (const juce::File& root, bool recursive, std::function<void (int, int)> progress = {});

    std::atomic<int> state { idle };
    std::atomic<bool> stop { false };
    int32_t fileLimit;
    int32_t folderLimit;
};
} // namespace plinova

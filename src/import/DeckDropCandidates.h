#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova::deckdrop
{
// Audio files of one dropped folder, or a run of loose files.
struct Group
{
    juce::String folderRoot; // the dropped folder's path; "" for loose files
    juce::Array<juce::File> files;
};

struct Candidates
{
    std::vector<Group> groups; // in drop order
    int32_t unsupported = 0;
    bool limitReached = false;
    bool canceled = false;

    int32_t fileCount() const;
};

// Sorts dropped paths into groups of supported audio files: a folder is
// walked recursively under what is left of the two limits; consecutive loose
// audio files share a group; anything else counts as unsupported. The cancel
// test is asked before each path. Import worker.
Candidates collectCandidates (const juce::StringArray& paths, int fileLimit, int folderLimit,
                              const std::function<bool()>& isCanceled);
} // namespace plinova::deckdrop

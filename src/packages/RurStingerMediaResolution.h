#pragma once

#include "packages/RurStingerBankFile.h"
#include "packages/RurStingerBankLayout.h"
#include "packages/RurStingerMediaIndex.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plinova
{
// A button whose audio was found on this machine.
struct RurStingerResolvedMedia
{
    RurStingerButton button;
    juce::File file;
};

// Where the audio of each button of a bank file was found. Every button is in
// exactly one list; each list keeps the order of the button list.
struct RurStingerMediaResolution
{
    std::vector<RurStingerResolvedMedia> resolved;
    std::vector<RurStingerButton> missing;
    std::vector<RurStingerButton> unsupported; // not an importable audio file by its extension
    std::vector<RurStingerButton> ambiguous;   // two or more files of its name in the search folders
};

// What an import stages: each distinct file once (by canonical path key), in
// ascending button number, and the file of every placed, resolved button.
struct RurStingerStageSources
{
    std::vector<juce::File> sources;
    std::map<int32_t, juce::File> fileByNumber;
};

// Finds the buttons' audio: an importable extension first, then the recorded
// absolute path, then the path relative to the bank file's folder, then the
// file name looked up in the search folders (exactly one match). Windows
// drive-letter paths are only ever looked up by name.
RurStingerMediaResolution resolveRurStingerMedia (const RurStingerBankFile& bankFile, const juce::File& stgFile,
                                                  const std::vector<juce::File>& searchFolders, bool recursive,
                                                  const std::function<bool()>& shouldCancel);

// Lists every file below the search folders that exist (hidden ones too,
// links followed without going round a loop) under its lower-cased name; a
// set should-cancel callback is polled once per file and ends the scan with
// what was indexed so far.
RurStingerMediaIndex indexMediaFolderByFileName (const std::vector<juce::File>& searchFolders, bool recursive,
                                                 const std::function<bool()>& shouldCancel);

RurStingerStageSources collectRurStageSources (const std::vector<RurStingerButton>& buttons,
                                               const std::vector<RurStingerPlacement>& placements,
                                               const std::vector<RurStingerResolvedMedia>& resolved,
                                               const std::function<juce::String (const juce::File&)>& keyOf);
} // namespace plinova

#pragma once

#include "import/SourceKeyHash.h"
#include "import/pipeline/StageMediaImportsParallel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace plinova
{
struct MediaAsset;

// One part of a grouped library import: a folder to scan, or loose files.
struct LibraryImportGroup
{
    juce::File folder;                  // empty for a group of loose files
    bool recursive = true;              // scan sub-folders too
    juce::Array<juce::File> files;      // used only when folder is not an existing folder
    juce::String libraryFolderName;     // library folder to create for the folder's audio; empty for none
};

// Folder path (as the group holds it) to the library folder name it asks for.
using FolderNameByPath = std::map<std::string, juce::String>;
// Folder path to the canonical keys of the audio files its scan found.
using SourceKeysByFolder = std::map<std::string, juce::StringArray>;

// The non-empty source path key of every asset.
SourceKeySet makeExistingKeySnapshot (const std::vector<MediaAsset>& assets);

// For every group whose folder exists and asks for a library folder, that
// name; a later group for the same path wins.
FolderNameByPath makeFolderNameByPath (const std::vector<LibraryImportGroup>& groups);

// What the worker's scan and duplicate check leave for the staging run and
// the finish. Written by the worker before it stages anything.
struct LibraryGroupScan
{
    std::vector<ImportStageWorkItem> items;  // one per staging job
    std::vector<int> duplicatesPerJob;       // later candidates with the job's key
    SourceKeysByFolder sourceKeysByFolder;
    int32_t candidates = 0;
    int32_t duplicates = 0;                  // already in the library
    int32_t unsupported = 0;                 // refused for their type
    int32_t notUtf8Names = 0;                // skipped by the folder scans: names that are not UTF-8
    juce::StringArray notUtf8Paths;          // the first of them, escaped (AudioFolderScanner)
    bool limitReached = false;
    bool cancelled = false;
};

// The hooks of one scan: the cancel flag, the badge's detail line and the
// fraction of the staging progress (the scan and check fill 0 to 0.2).
struct LibraryGroupScanHooks
{
    const std::atomic<bool>* cancel = nullptr;
    std::function<void (const juce::String& stage)> setStage;
    std::function<void (double fraction)> setStageProgress;
    std::shared_ptr<ImportPerformanceTrace> trace;
    int fileLimit = 50000;
    int folderLimit = 50000;
};

// Scans every group in order (a "[library.scan] drop(groups)" line per
// folder), filters loose files by type, then drops candidates already in
// the library and gives each new key one staging job. Import worker.
LibraryGroupScan scanLibraryImportGroups (const std::vector<LibraryImportGroup>& groups, const juce::String& parentFolderPath,
                                          const SourceKeySet& existingKeys, const FolderNameByPath& folderNameByPath,
                                          const LibraryGroupScanHooks& hooks);

// The "[library.import] <label> async(groups) ..." line of a finished run.
juce::String libraryGroupsLogLine (const juce::String& sourceLabel, int32_t imported, int32_t duplicate, int32_t unsupported,
                                   int32_t inaccessible, int32_t failed, bool canceled, bool limitReached);
} // namespace plinova

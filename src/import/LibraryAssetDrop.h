#pragma once

#include "model/PlaybackRanking.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace plinova
{
// One dropped library asset, read from the library cache on the message
// thread before the preparation job starts; read-only afterwards.
struct LibraryAssetDropSource
{
    juce::String assetId;
    juce::String title;
    bool known = false;
    bool cuePadReady = false;
    std::vector<std::pair<int32_t, juce::String>> candidates; // (variant rank, file path)
};

// One source the preparation examined.
struct LibraryAssetDropPrepared
{
    juce::String assetId;
    juce::String title;
    juce::String playablePath;
    int32_t sourceKind = 0;
    int32_t failure = 0; // 0 none, 2 unknown_asset, 3 no_playable_variant
    bool ready = false;
};

struct PrepareCounts
{
    int32_t ready = 0;
    int32_t notReady = 0;
    int32_t surplus = 0;
    int32_t attempted = 0;
};

// Where the preparation reports to: the fraction of ready entries and the
// stage text after each source.
struct LibraryAssetDropProgress
{
    std::atomic<double>* fraction = nullptr;
    std::function<void (const juce::String&)> setStage;
};

// The worker's part of a library asset drop: picks each source's playable
// file (checking the disk) until targetCount ready entries exist or the
// cancel flag is set. Entries that are not ready stay in the list.
PrepareCounts prepareLibraryAssetDrop (int sourceCount, int targetCount, const std::atomic<bool>& cancel,
                                       const std::vector<LibraryAssetDropSource>& sources,
                                       std::vector<LibraryAssetDropPrepared>& prepared,
                                       const LibraryAssetDropProgress& progress,
                                       const FileExistsTest& exists = {});

// The counts a finished cue-grid drop reports.
struct CueGridDropTally
{
    int32_t total = 0;     // kept files, or dropped asset sources
    int32_t assigned = 0;
    int32_t failed = 0;
    int32_t notAudio = 0;
    int32_t stale = 0;
    int32_t canceled = 0;
    int32_t noRoom = 0;
    int32_t surplus = 0;
    int32_t prepared = 0;  // library asset drop: entries the preparation examined
    bool cancelFlag = false;

    // File drops: total minus every counted outcome.
    int32_t padDropNotReached() const { return total - assigned - stale - canceled - noRoom - failed - surplus; }
    // Library asset drops: sources never examined.
    int32_t assetDropMissed() const { return std::max (0, total - (prepared + surplus)); }
};

// "Added N Cue Pads. ..." after a file drop, and its "[cgd2b.assign] done ..." line.
juce::String describePadDropResult (const CueGridDropTally& tally);
juce::String padDropDoneLogLine (const CueGridDropTally& tally);
// "Added N Cue Pads. ..." after a library asset drop, and its "[library.assign.batch] done ..." line.
juce::String describeLibraryAssetDropResult (const CueGridDropTally& tally);
juce::String libraryAssetDropDoneLogLine (const CueGridDropTally& tally);
} // namespace plinova

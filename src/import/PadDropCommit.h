#pragma once

#include "analysis/AutoTrimSilence.h"
#include "import/CueSlotPlan.h"
#include "import/LibraryAssetDrop.h"
#include "import/pipeline/BoundedStagedImportQueue.h"
#include "library/MediaLibrary.h"

#include <atomic>
#include <memory>
#include <vector>

namespace plinova
{
class ImportPerformanceTrace;

// One kept file of a pad drop, with what the library already holds for it.
struct PadDropCandidate
{
    juce::File sourceFile;
    juce::File resolvedFile;       // the existing asset's playable file; empty when none
    juce::String existingAssetId;  // "" when the library has no asset with the file's source path key
    bool ready = false;            // the existing asset is cue-pad ready and its file exists
    std::vector<std::pair<int32_t, juce::String>> variantCandidates;
};

// One candidate per kept path, in drop order, from the library snapshot rows
// (indexed by source path key; the first row of a key wins).
std::vector<PadDropCandidate> buildPadDropCandidates (const juce::StringArray& keptPaths,
                                                      const std::vector<CuePadSnapshotRow>& rows,
                                                      const FileExistsTest& exists);

// An accepted file waiting for its pad. It owns its staged copy until a
// successful commit.
struct PadDropStage
{
    juce::File sourceFile;
    juce::File resolvedFile;
    MediaLibrary::StagedImport staged;
    juce::String existingAssetId;
};

struct PadDropCommitContext
{
    juce::String bankStableId;
    int startSlot = 0;
    uint64_t generation = 0;
    bool singleTarget = false;
    int expectedCartId = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    std::shared_ptr<ImportPerformanceTrace> trace;
};

struct PadDropCommitState
{
    uint64_t nextIndex = 0;
    int assigned = 0;
    int stale = 0;
    int canceled = 0;
    int noRoom = 0;
    int failed = 0;
    int nextSlot = 0;
    bool stopAssigning = false;
    std::vector<bool> occupied;
};

// The streaming pipeline's hand-off and commit state.
struct StreamShared
{
    BoundedStagedImportQueue queue { 8 };
    std::atomic<bool> pumpScheduled { false };
    PadDropCommitState state;
    bool finished = false;
};

// What a cue-grid drop's commit needs of the open Set, the library and the
// cart wall; the main window implements it, tests fake it.
class CueGridCommitPort
{
public:
    virtual ~CueGridCommitPort() = default;
    virtual int findBankIndexByStableId (const juce::String& stableBankId) const = 0;
    // rows x columns of the Bank (each at least 1), 0 when there is no Bank.
    virtual int slotCountOfBank (int bankIndex) const = 0;
    // Id of the cart at the place, 0 for an empty pad.
    virtual int cartIdAt (int bankIndex, int slot) const = 0;
    virtual uint64_t currentImportGeneration() const = 0;
    virtual bool fileExists (const juce::File& file) const = 0;
    virtual juce::String commitStagedImport (MediaLibrary::StagedImport& staged) = 0;
    virtual bool isAssetCuePadReady (const juce::String& assetId) const = 0;
    // Quiet assignment of a library asset to a pad; true when the cart was written.
    virtual bool assignLibraryAsset (const juce::String& assetId, int bankIndex, int slot, ImportPerformanceTrace* stats) = 0;
    virtual void refreshPadButton (int bankIndex, int slot) = 0;
    virtual void log (const juce::String& line) = 0;
};

// The occupancy of a Bank from the port (empty without a Bank).
std::vector<bool> readBankOccupancy (const CueGridCommitPort& port, int bankIndex, int slotCount);

// Places one staged file of a pad drop or counts why not; a staged copy the
// stage still owns on leaving is discarded.
void commitPadDropStage (CueGridCommitPort& port, PadDropStage& stage, PadDropCommitState& state,
                         const PadDropCommitContext& context);

// The library asset drop's commit state.
struct LibraryAssetCommitState
{
    uint64_t nextIndex = 0;
    int assigned = 0;
    int failed = 0;
    int stale = 0;
    int noRoom = 0;
    int nextSlot = 0;
    bool stopAssigning = false;
    std::vector<bool> occupied;
};

struct LibraryAssetCommitContext
{
    juce::String bankStableId;
    int slot = 0;
    uint64_t generation = 0;
    bool single = false;
    int existingCartId = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
};

// Assigns one prepared asset of a library asset drop or counts why not.
void commitLibraryAssetDropEntry (CueGridCommitPort& port, const LibraryAssetDropPrepared& entry,
                                  LibraryAssetCommitState& state, const LibraryAssetCommitContext& context);

// The trims stored in an asset's READY cue_meta row, as an auto-trim result.
AutoTrimSilenceResult autoTrimFromReadyCueMeta (const ReadyCueMetaTrims& row);
} // namespace plinova

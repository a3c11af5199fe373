#pragma once

#include "model/SQLiteSetStore.h"
#include "model/SetLoadDerivations.h"
#include "model/SetSnapshot.h"
#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace plinova
{
enum SetLoadKind : int32_t
{
    SetLoadKindShadow = 0, // the result is compared with the synchronous load
    SetLoadKindApply = 1   // the result is applied to the open Set
};

enum SetLoadFault : int32_t
{
    SetLoadFaultNone = 0,
    SetLoadFaultOpenFailed = 1,
    SetLoadFaultReadFailed = 2,
    SetLoadFaultCancelled = 3
};

juce::String setLoadFaultName (int32_t fault);

struct SetLoadRequest
{
    juce::File file;
    int32_t generation = 0;
    std::shared_ptr<const ResolvedAssetMap> resolvedAssets; // null: derive no playback inputs
    std::unordered_set<int32_t> visibleBankIds;
    int64_t nowMs = 0; // 0: derive no usage weights and no preload candidates
    int32_t kind = SetLoadKindShadow;
};

struct LoadedSet
{
    int32_t generation = 0;
    bool ok = false;
    int32_t fault = SetLoadFaultNone;
    int32_t kind = SetLoadKindShadow;
    juce::File file;
    juce::String error;
    SetSnapshot content;
    std::vector<PlaybackInput> playbackInputs;
    std::vector<PreloadCandidate> candidates;
    std::unordered_set<int32_t> visibleBankIds;
    int64_t nowMs = 0;
};

// Reads Set files on its own thread ("Plinova-SetLoader") so the message
// thread never waits for SQLite. Only the latest request matters: a newer
// request or a cancel makes every older one's result disappear. request,
// cancelPending and takeCompleted only take a short lock.
//
// The thread holds the requests and results with the loader, never the
// loader itself. A request made while it is still loading another (a Set
// file on a share that no longer answers may hold it for good) goes to a new
// thread at once; the one before is cancelled and ends once its load
// returns, or is left behind stuck, touching only what it holds.
class SetLoader
{
public:
    using CancelProbe = std::function<bool()>;
    using LoadFn = std::function<LoadedSet (const SetLoadRequest&, const CancelProbe&)>;

    static constexpr int shutdownTimeoutMs = 4000;

    explicit SetLoader (LoadFn loadFn);
    // As stopWithin (shutdownTimeoutMs), unless a stop came before: then
    // what it left running is not waited for again.
    ~SetLoader();

    int32_t request (const juce::File& file, std::shared_ptr<const ResolvedAssetMap> resolvedAssets,
                     std::unordered_set<int32_t> visibleBankIds, int64_t nowMs, int32_t kind);
    int32_t cancelPending();
    std::vector<LoadedSet> takeCompleted();
    int32_t currentGeneration() const noexcept;

    // Cancels every load and waits for the threads, at most `timeoutMs` in
    // all. False when one still runs then (stuck in a read): it is left to
    // end on its own. Later requests start a new thread.
    bool stopWithin (int timeoutMs);
    // Threads not ended yet: the current one and those left behind.
    int runningThreads() const;

private:
    struct Shared;
    struct Reader;

    void startReader();

    const std::shared_ptr<Shared> shared_;
    EndSignalledThreads<Reader> readers_; // the current one last
};

// The load function the program uses: an SQLiteSetStore of its own opens the
// file in the given mode, reads the Set "main" and derives what the request
// asks for.
SetLoader::LoadFn makeSetReadLoadFn (int32_t mode);
} // namespace plinova

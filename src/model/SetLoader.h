#pragma once

#include "model/SQLiteSetStore.h"
#include "model/SetLoadDerivations.h"
#include "model/SetSnapshot.h"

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
class SetLoader : private juce::Thread
{
public:
    using CancelProbe = std::function<bool()>;
    using LoadFn = std::function<LoadedSet (const SetLoadRequest&, const CancelProbe&)>;

    static constexpr int shutdownTimeoutMs = 4000;

    explicit SetLoader (LoadFn loadFn);
    ~SetLoader() override;

    int32_t request (const juce::File& file, std::shared_ptr<const ResolvedAssetMap> resolvedAssets,
                     std::unordered_set<int32_t> visibleBankIds, int64_t nowMs, int32_t kind);
    int32_t cancelPending();
    std::vector<LoadedSet> takeCompleted();
    int32_t currentGeneration() const noexcept { return generation.load(); }

private:
    void run() override;

    LoadFn loadFn;
    std::atomic<int32_t> generation { 0 };
    juce::CriticalSection pendingLock;
    std::optional<SetLoadRequest> pending;
    juce::WaitableEvent wakeEvent;
    juce::CriticalSection resultsLock;
    std::vector<LoadedSet> completed;
};

// The load function the program uses: an SQLiteSetStore of its own opens the
// file in the given mode, reads the Set "main" and derives what the request
// asks for.
SetLoader::LoadFn makeSetReadLoadFn (int32_t mode);
} // namespace plinova

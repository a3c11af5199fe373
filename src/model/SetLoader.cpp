#include "model/SetLoader.h"

#include "model/PlaybackRanking.h"
#include "platform/ThreadStopping.h"

namespace plinova
{
juce::String setLoadFaultName (int32_t fault)
{
    switch (fault)
    {
        case SetLoadFaultNone: return "None";
        case SetLoadFaultOpenFailed: return "OpenFailed";
        case SetLoadFaultReadFailed: return "ReadFailed";
        case SetLoadFaultCancelled: return "Cancelled";
        default: return "Unknown";
    }
}

SetLoader::SetLoader (LoadFn fn)
    : juce::Thread ("Plinova-SetLoader"), loadFn (std::move (fn))
{
    startThread();
}

SetLoader::~SetLoader()
{
    ++generation;
    signalThreadShouldExit();
    wakeEvent.signal();
    stopThreadWithoutKilling (*this, shutdownTimeoutMs);
}

int32_t SetLoader::request (const juce::File& file, std::shared_ptr<const ResolvedAssetMap> resolvedAssets,
                            std::unordered_set<int32_t> visibleBankIds, int64_t nowMs, int32_t kind)
{
    const auto g = ++generation;
    {
        const juce::ScopedLock lock (pendingLock);
        SetLoadRequest next;
        next.file = file;
        next.generation = g;
        next.resolvedAssets = std::move (resolvedAssets);
        next.visibleBankIds = std::move (visibleBankIds);
        next.nowMs = nowMs;
        next.kind = kind;
        pending = std::move (next);
    }
    wakeEvent.signal();
    return g;
}

int32_t SetLoader::cancelPending()
{
    const auto g = ++generation;
    {
        const juce::ScopedLock lock (pendingLock);
        pending.reset();
    }
    wakeEvent.signal();
    return g;
}

std::vector<LoadedSet> SetLoader::takeCompleted()
{
    std::vector<LoadedSet> taken;
    const juce::ScopedLock lock (resultsLock);
    taken.swap (completed);
    return taken;
}

void SetLoader::run()
{
    while (! threadShouldExit())
    {
        wakeEvent.wait (-1);
        if (threadShouldExit())
            return;

        std::optional<SetLoadRequest> next;
        {
            const juce::ScopedLock lock (pendingLock);
            next.swap (pending);
        }
        if (! next)
            continue;

        const auto g = next->generation;
        if (threadShouldExit() || g != generation.load())
            continue;

        const CancelProbe cancelled = [this, g] { return threadShouldExit() || generation.load() != g; };
        auto result = loadFn (*next, cancelled);
        result.generation = g;
        result.kind = next->kind;

        if (! threadShouldExit() && g == generation.load())
        {
            const juce::ScopedLock lock (resultsLock);
            completed.push_back (std::move (result));
        }
    }
}

SetLoader::LoadFn makeSetReadLoadFn (int32_t mode)
{
    return [mode] (const SetLoadRequest& request, const SetLoader::CancelProbe& cancelled)
    {
        LoadedSet result;
        result.file = request.file;
        if (cancelled())
        {
            result.fault = SetLoadFaultCancelled;
            return result;
        }

        SQLiteSetStore store;
        if (! store.open (request.file, mode))
        {
            result.fault = SetLoadFaultOpenFailed;
            result.error = "createOrOpen failed: " + request.file.getFullPathName();
            return result;
        }
        if (cancelled())
        {
            result.fault = SetLoadFaultCancelled;
            return result;
        }

        if (! store.loadSet (result.content, "main", cancelled))
        {
            result.fault = cancelled() ? SetLoadFaultCancelled : SetLoadFaultReadFailed;
            return result;
        }
        result.ok = result.content.ok;

        if (request.resolvedAssets != nullptr)
        {
            if (cancelled())
            {
                result.fault = SetLoadFaultCancelled;
                return result;
            }
            result.playbackInputs = derivePlaybackInputs (*request.resolvedAssets, result.content.carts, playableFileExists);
        }

        if (request.nowMs != 0)
        {
            if (cancelled())
            {
                result.fault = SetLoadFaultCancelled;
                return result;
            }
            const auto weights = computeCueUsageWeights (result.content.banks, result.content.carts,
                                                         result.content.cueUsage, request.nowMs);
            result.candidates = buildPreloadCandidateList (result.content.carts, makeWeightLookup (weights),
                                                           request.visibleBankIds);
            result.visibleBankIds = request.visibleBankIds;
            result.nowMs = request.nowMs;
        }
        return result;
    };
}
} // namespace plinova

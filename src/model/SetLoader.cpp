/*
 * Loads Set files on a background thread, with one slot for the waiting request and a list of
 * finished results. request raises the generation, fills the slot and wakes the latest Reader;
 * Reader::run takes the request, calls the load function and files the result if its generation is
 * still current. The generation is the only cancel signal for a load, apart from a Reader's own
 * left flag. Shared state lives behind a shared pointer, so a thread stuck in a read can outlast
 * the loader.
 */
#include "model/SetLoader.h"

#include "model/PlaybackRanking.h"

#include <algorithm>

namespace plinova
{
juce::String setLoadFaultName (int32_t fault)
{
    // Takes a plain number, as LoadedSet carries one, so a value outside the enum is possible and
    // gives "Unknown".
    switch (fault)
    {
        case SetLoadFaultNone: return "None";
        case SetLoadFaultOpenFailed: return "OpenFailed";
        case SetLoadFaultReadFailed: return "ReadFailed";
        case SetLoadFaultCancelled: return "Cancelled";
        default: return "Unknown";
    }
}

// What the loader shares with its threads.
struct SetLoader::Shared
{
    explicit Shared (LoadFn fn) : loadFn (std::move (fn)) {}

    const LoadFn loadFn;
    std::atomic<int32_t> generation { 0 };
    juce::CriticalSection pendingLock;
    std::optional<SetLoadRequest> pending; // under pendingLock
    juce::CriticalSection resultsLock;
    std::vector<LoadedSet> completed; // under resultsLock
};

// One thread. It holds the shared part, so one left behind stuck in a read
// touches nothing of the loader when its read returns.
struct SetLoader::Reader
{
    explicit Reader (std::shared_ptr<Shared> sharedIn) : shared (std::move (sharedIn)) {}

    void run();

    const std::shared_ptr<Shared> shared;
    juce::WaitableEvent wake;
    std::atomic<bool> left { false };
    bool busy = false; // under shared->pendingLock: a load is under way
};

void SetLoader::Reader::run()
{
    juce::Thread::setCurrentThreadName ("Plinova-SetLoader");
    while (! left.load())
    {
        // A signal sent before the thread gets here is kept by the event, so a request made right
        // after the start is not missed.
        wake.wait (-1);
        if (left.load())
            break;

        std::optional<SetLoadRequest> next;
        {
            const juce::ScopedLock lock (shared->pendingLock);
            // The swap empties the slot, so a request is taken once. Setting busy under the same
            // lock means request sees either a waiting slot or a busy thread, not a state in
            // between. After a cancel the slot is empty and the loop waits again.
            next.swap (shared->pending);
            busy = next.has_value();
        }
        if (! next)
            continue;

        const auto g = next->generation;
        // The request may have been overtaken between leaving the slot and this point; it is then
        // dropped without opening the file.
        if (g == shared->generation.load())
        {
            const CancelProbe cancelled = [this, g] { return left.load() || shared->generation.load() != g; };
            auto result = shared->loadFn (*next, cancelled);
            // Stamped here, so a load function need not fill in generation or kind.
            result.generation = g;
            result.kind = next->kind;
            if (! left.load() && g == shared->generation.load())
            {
                const juce::ScopedLock lock (shared->resultsLock);
                shared->completed.push_back (std::move (result));
            }
        }
        const juce::ScopedLock lock (shared->pendingLock);
        busy = false;
    }
}

SetLoader::SetLoader (LoadFn fn) : shared_ (std::make_shared<Shared> (std::move (fn)))
{
    startReader();
}

SetLoader::~SetLoader()
{
    // Threads a stop has already waited for are not waited for again.
    const bool stopped = readers_.empty() || readers_.latest().worker().left.load();
    stopWithin (stopped ? 0 : shutdownTimeoutMs);
    for ([[maybe_unused]] const auto& reader : readers_)
        juce::Logger::writeToLog ("[set-loader] left running, stuck in a read");
}

void SetLoader::startReader()
{
    // A timeout of 0 clears away threads that have already ended without waiting for one that is
    // stuck.
    readers_.joinEnded (0);
    readers_.start (std::make_shared<Reader> (shared_), &Reader::run);
}

bool SetLoader::stopWithin (int timeoutMs)
{
    // Raised first so that running loads see the cancel. For each thread left is set before the
    // signal, because a thread that woke and found it unset would go back to waiting.
    ++shared_->generation;
    for (const auto& r : readers_)
    {
        r.worker().left.store (true);
        r.worker().wake.signal();
    }
    return readers_.joinEnded (timeoutMs);
}

int SetLoader::runningThreads() const
{
    return readers_.running();
}

int32_t SetLoader::currentGeneration() const noexcept
{
    return shared_->generation.load();
}

int32_t SetLoader::request (const juce::File& file, std::shared_ptr<const ResolvedAssetMap> resolvedAssets,
                            std::unordered_set<int32_t> visibleBankIds, int64_t nowMs, int32_t kind)
{
    const auto g = ++shared_->generation;
    // A thread told to leave takes no more requests, so it counts as no thread at all.
    bool handOver = readers_.empty() || readers_.latest().worker().left.load();
    {
        const juce::ScopedLock lock (shared_->pendingLock);
        SetLoadRequest next;
        next.file = file;
        next.generation = g;
        next.resolvedAssets = std::move (resolvedAssets);
        next.visibleBankIds = std::move (visibleBankIds);
        next.nowMs = nowMs;
        next.kind = kind;
        // Overwrites a request still waiting. With requests 4 and 5 made before the thread wakes,
        // only 5 is loaded.
        shared_->pending = std::move (next);
        if (! handOver && readers_.latest().worker().busy)
            handOver = true;
    }
    if (handOver)
    {
        // The thread is still on a load the new request cancels, and that
        // load may hang in a read: a new thread takes the request now.
        if (! readers_.empty())
        {
            readers_.latest().worker().left.store (true);
            readers_.latest().worker().wake.signal();
        }
        startReader();
    }
    // After a hand-over the latest Reader is the new one, so this wakes whichever thread is to
    // take the request.
    readers_.latest().worker().wake.signal();
    return g;
}

int32_t SetLoader::cancelPending()
{
    const auto g = ++shared_->generation;
    {
        const juce::ScopedLock lock (shared_->pendingLock);
        shared_->pending.reset();
    }
    if (! readers_.empty())
        readers_.latest().worker().wake.signal();
    return g;
}

std::vector<LoadedSet> SetLoader::takeCompleted()
{
    std::vector<LoadedSet> taken;
    const juce::ScopedLock lock (shared_->resultsLock);
    // Swapping keeps the lock short and leaves the list empty, so each result is handed out once.
    taken.swap (shared_->completed);
    return taken;
}

SetLoader::LoadFn makeSetReadLoadFn (int32_t mode)
{
    // The probe is asked before each costly step, and an early return leaves ok false with the
    // fault set. The store is local to the call, so loads running on two threads share no
    // connection.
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
            // loadSet also fails when the probe stops it, so the probe is asked again to tell a
            // cancel from a read error.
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
            // Kept with the result so that a later comparison can build its list from the same
            // time and visible Banks.
            result.visibleBankIds = request.visibleBankIds;
            result.nowMs = request.nowMs;
        }
        return result;
    };
}
} // namespace plinova

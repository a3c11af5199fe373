#pragma once

#include "residency/HotStartPolicy.h"
#include "residency/PendingPressReader.h"
#include "residency/PreloadWorker.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace plinova
{
class AppSettingsStore;
class ICueEngine;
class IPreloadQueue;
class PadResidency;
class SetModel;
struct Cart;
struct SampleBuffer;

// A voice started from a hot-start head that waits for the cart's full buffer.
struct PendingHandoff
{
    int32_t voiceIndex = -1;
    uint32_t voiceToken = 0;
    juce::String headSource; // full path of the head's file; empty when no head was held
};

// The message-thread side of hot-start heads: the policy, the cold press, the
// head results of the preload worker, and the hand-off of voices that started
// from a head onto the full buffer once it is resident.
class HotStartController
{
public:
    HotStartController (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICueEngine& engine, PadResidency& residency);

    // Reads the policy from the settings (logs the policy line).
    void loadPolicy (const AppSettingsStore& settings)
    {
        policy_ = loadHotStartPolicy (settings);
        belowThreshold_.clear();
    }
    void setPolicy (const HotStartPolicy& policy)
    {
        policy_ = clampHotStartPolicy (policy);
        belowThreshold_.clear();
    }
    const HotStartPolicy& policy() const noexcept { return policy_; }

    // Hot start is on and the cue does not loop.
    bool isHotStartEligible (bool looped) const noexcept { return policy_.enabled && ! looped; }

    // Frame counts at the current device rate.
    int headFramesForJobs() const noexcept;
    int headFramesForDemotion() const noexcept;
    int crossfadeFrames() const noexcept;

    // A cart pressed with neither buffer resident: decodes its head on this
    // thread (through the cache), at a cost bounded by the head, whatever the
    // file's length. Null when no head can be had; *beyondPressRead is then
    // set when the trim start lies further into a FLAC file not walked yet
    // than a press may read here, or an MP3 file's first frame further than
    // this thread looks (the file may be fine): nothing of it is decoded. A cue shorter than
    // the policy's threshold gets none, unless `anyLength`: the trigger path
    // starts every cue it has no full buffer of from a head, however short.
    SampleBuffer* resolveColdPressHead (const Cart& cart, bool anyLength = false, bool* beyondPressRead = nullptr);
    // What a press whose head lies beyond a press's read asks of the
    // PendingPressReader: the head resolveColdPressHead would have made.
    PendingPressReader::Request pendingPressRequest (const Cart& cart, uint64_t press) const;

    // The preload worker's head callback.
    void handleHeadDecodeResult (PreloadWorker::Result&& result);

    // A head job for this file and trim came back shorter than the threshold
    // (in any Set, until the policy changes or forgetShortCues): another job
    // would only decode it again to skip it again.
    bool isKnownBelowThreshold (const juce::File& file, int trimStartMs, int trimEndMs) const;
    // The media library was reset: files may have changed.
    void forgetShortCues() { belowThreshold_.clear(); }

    // Called on every 30 Hz tick: takes the engine's hand-off requests.
    void registerHotStartHeadTrigger();

    // Hands the voice over to the full buffer with the crossfade, or logs why
    // not. A looped cue goes round on the full buffer from then on.
    void postHeadToFullHandoff (int32_t cartId, const PendingHandoff& pending, SampleBuffer* full, const juce::File& fullSource);

    // Removes and answers the cart's pending hand-off.
    bool takePendingHandoff (int32_t cartId, PendingHandoff& out);
    bool hasPendingHandoff (int32_t cartId) const { return pendingHandoffs_.count (cartId) != 0; }
    size_t pendingHandoffCount() const noexcept { return pendingHandoffs_.size(); }
    void clearPendingHandoffs() { pendingHandoffs_.clear(); }

private:
    SetModel& model_;
    SampleCache& cache_;
    IPreloadQueue& worker_;
    ICueEngine& engine_;
    PadResidency& residency_;
    HotStartPolicy policy_;
    std::unordered_map<int32_t, PendingHandoff, CartIdHash> pendingHandoffs_;
    std::unordered_set<juce::String> belowThreshold_; // file path and trim of cues too short for a head
};
} // namespace plinova

#pragma once

#include "residency/CueDurationProbe.h"
#include "residency/CueUsage.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace plinova
{
class ICartWallView;
class IMediaDurationSource;
class IPreloadQueue;
class ISetLoadStatus;
class SetModel;
struct Cart;

// The bookkeeping the older preload path, the hot-start heads and the trigger
// path share: per-cart preload state and the readiness value a pad shows, the
// job counters behind "Preparing Cue Pads...", cue usage, full-buffer size
// estimates with their duration probes, and the loudness normalisation gain.
// Message thread only.
class PadResidency
{
public:
    // Values of a cart's preload state (absent otherwise).
    static constexpr int32_t stateLoading = 1;
    static constexpr int32_t stateFailed = 4;

    // Readiness values of a pad.
    enum Tag : int32_t
    {
        tagNone = 0,
        tagLoading = 1,
        tagHead = 2,
        tagFull = 3,
        tagFailed = 4
    };

    static constexpr const char* preparingText = "Preparing Cue Pads...";

    PadResidency (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICartWallView& cartWall);
    ~PadResidency();

    PadResidency (const PadResidency&) = delete;
    PadResidency& operator= (const PadResidency&) = delete;

    // Optional collaborators (null: not available).
    void setMediaDurations (const IMediaDurationSource* durations) { durations_ = durations; }
    void setStatusView (ISetLoadStatus* status) { status_ = status; }
    // Installs onResult on the probe (removed again when another probe is
    // set). Answers arriving after this object is gone are ignored, so the
    // probe and this object may be destroyed in either order.
    void setDurationProbe (CueDurationProbe* probe);
    // The active processing preset number (0 when not given).
    void setActivePresetSource (std::function<int()> source) { activePreset_ = std::move (source); }

    void setDeviceRate (double rate) noexcept { deviceRate_ = rate; }
    double deviceRate() const noexcept { return deviceRate_; }

    CueUsage& cueUsage() noexcept { return usage_; }
    const CueUsage& cueUsage() const noexcept { return usage_; }
    float cartUsageScore (int32_t cartId) const { return usage_.cartUsageScore (cartId); }

    // seconds x rate x 2 x 4 (rate 48000 when <= 0); seconds from the cart's
    // media asset, else from a duration probe of the cart's current file; 0
    // when neither is known.
    uint64_t estimateFullBufferBytes (const Cart& cart) const;

    // The normalisation gain under the active processing preset.
    float computeNormalisationGain (float lufsDb, float truePeakDb) const;

    // Copies a decoded buffer's levels into the cart and sets its suggested
    // gain and analysisValid.
    void fillLevelsFromBuffer (Cart& cart, const SampleBuffer& buffer) const;

    // 4 failed, else 3 full resident, else 2 head resident, else 1 loading, else 0.
    int cartResidencyTag (int32_t cartId) const;
    // The value a pad shows (the older path's view).
    int padReadinessTag (int32_t cartId) const { return cartResidencyTag (cartId); }

    // Preload state --------------------------------------------------------
    void setPreloadState (int32_t cartId, int32_t state) { preloadStates_[cartId] = state; }
    void clearPreloadState (int32_t cartId) { preloadStates_.erase (cartId); }
    void clearPreloadStates() { preloadStates_.clear(); }
    int32_t preloadState (int32_t cartId) const;

    void noteSubmitted (int count = 1) noexcept { preloadSubmitted_ += count; }
    void noteCompleted() noexcept { ++preloadCompleted_; }
    int32_t submittedCount() const noexcept { return preloadSubmitted_; }
    int32_t completedCount() const noexcept { return preloadCompleted_; }
    void resetCounters() noexcept { preloadSubmitted_ = preloadCompleted_ = 0; }

    void markDirty() noexcept { preloadDirty_ = true; }
    bool isDirty() const noexcept { return preloadDirty_; }
    // The 30 Hz tick: when dirty, clears the flag and updates the preparing status.
    void onTimerTick();

    // "Preparing Cue Pads..." while jobs are outstanding for pads that hold
    // nothing to start from yet (padsStillPreparing); otherwise clears a
    // Set-load stage text. Then refreshes the pads' readiness values.
    void updatePreparingStatus();
    // Jobs are outstanding, and a pad loading holds neither a head nor its
    // full buffer (or no pad shows loading).
    bool padsStillPreparing() const;

    // Duration probes ---------------------------------------------------------
    void queueCueDurationProbes();
    void handleCueDurationProbeResult (const CueDurationProbe::Result& result);
    // Seconds probed for the cart's file, or -1.
    double probedSeconds (int32_t cartId, const juce::String& filePath) const;
    bool isProbeInFlight (int32_t cartId) const { return probesInFlight_.count (cartId) != 0; }

    // Empties the preload states and the probe bookkeeping and cancels the
    // queued probes.
    void clearTracking();

    // Ids of the active Bank and of the Banks the visible panels show.
    std::unordered_set<int32_t> visibleBankIds() const;

    // Clears whatever Set-load stage text the status view shows.
    void clearSetLoadStageText();

private:
    struct ProbedDuration
    {
        juce::String filePath;
        double seconds = 0.0;
    };

    SetModel& model_;
    SampleCache& cache_;
    IPreloadQueue& worker_;
    ICartWallView& cartWall_;
    const IMediaDurationSource* durations_ = nullptr;
    ISetLoadStatus* status_ = nullptr;
    CueDurationProbe* probe_ = nullptr;
    std::function<int()> activePreset_;
    double deviceRate_ = 0.0;

    CueUsage usage_;
    std::unordered_map<int32_t, int32_t, CartIdHash> preloadStates_;
    std::unordered_map<int32_t, ProbedDuration, CartIdHash> probedDurations_;
    std::unordered_map<int32_t, juce::String, CartIdHash> probesInFlight_;
    int32_t preloadSubmitted_ = 0;
    int32_t preloadCompleted_ = 0;
    bool preloadDirty_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PadResidency)
};
} // namespace plinova

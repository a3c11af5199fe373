#pragma once

#include "diagnostics/HostProfiler.h"
#include "residency/PreloadWorker.h"
#include "residency/ResidencyRanking.h"
#include "residency/SampleCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plinova
{
class AppSettingsStore;
class HotStartController;
class ICartWallView;
class ICueEngine;
class IPlannerPathStatus;
class IPreloadQueue;
class PadResidency;
class SetModel;
struct Cart;

// The older residency path's planning: which carts of the open Set get their
// full buffer or a hot-start head decoded, in which order and how many at a
// time; the decoded full buffers; urgent decodes of pressed pads; and the
// demotion of full buffers to heads when memory runs short (a cue demoted
// for the budget is not decoded whole again until the budget can hold it:
// it plays from its head and its stream). While the planner path is active
// it leaves the carts the planner holds cues for to it and keeps serving the
// others (files outside the media library). Message thread only.
//
// Wiring by the owner: the preload worker's full callback goes to
// handleFullDecodeResult and its head callback to
// HotStartController::handleHeadDecodeResult; the device-started callback to
// onDeviceStarted; the 30 Hz tick calls SampleCache::reapRetired,
// HotStartController::registerHotStartHeadTrigger and PadResidency::onTimerTick,
// and once per second, while isPlannerPathActive, evictOverBudgetPreloads.
class PreloadScheduler
{
public:
    static constexpr const char* backlogCapKey = "preload.backlogCap";
    static constexpr int kDefaultBacklogCap = 128;
    static constexpr int kMinBacklogCap = 8;
    static constexpr int kMaxAutoCap = 4096;
    static constexpr uint32_t kDemoteCooldownMs = 45000;
    static constexpr int kRetryNudgeMs = 3000;
    static constexpr int kMaxCampaignDemotions = 12;
    static constexpr int kMaxEvictDemotions = 16;
    static constexpr float kFillRatio = 0.95f;

    using DelayedCall = std::function<void (int delayMs, std::function<void()> call)>;

    PreloadScheduler (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICueEngine& engine, ICartWallView& cartWall,
                      PadResidency& residency, HotStartController& hotStart);
    ~PreloadScheduler();

    PreloadScheduler (const PreloadScheduler&) = delete;
    PreloadScheduler& operator= (const PreloadScheduler&) = delete;

    // Collaborators and seams ------------------------------------------------
    void setPlannerPathStatus (const IPlannerPathStatus* status) { planner_ = status; }
    // Settings read at every plan (preload.backlogCap); null: the default cap.
    void setSettings (const AppSettingsStore* settings) { settings_ = settings; }
    // The host record carrying the sample-cache budget.
    void setCapabilitiesSource (std::function<HostProfiler::Capabilities()> source) { capabilities_ = std::move (source); }
    // 32-bit millisecond counter (juce::Time::getMillisecondCounter by default).
    void setMillisecondClock (std::function<uint32_t()> clock) { clock_ = std::move (clock); }
    // How the retry nudge waits (juce::Timer::callAfterDelay by default).
    void setDelayedCall (DelayedCall call) { delayedCall_ = std::move (call); }

    // Planning ---------------------------------------------------------------
    void schedulePreloads();
    bool isPlannerPathActive() const;
    ResidencyPlanInput buildResidencyInput() const;

    // The trigger path started a voice from a head: decode the full buffer
    // now; not while the cue's full buffer, demoted for the budget, cannot
    // be held yet (it plays on from its head and its stream).
    void requestUrgentFullDecode (const Cart& cart);
    // The preload worker's full callback. A decode refused for the cue's
    // length or for the memory whole decodes hold is no failure: the pad is
    // not marked failed, and later plans do not queue the same decode again
    // (one refused for the memory only once memory has been given back).
    void handleFullDecodeResult (PreloadWorker::Result&& result);
    // Once per second while the planner path is active.
    void evictOverBudgetPreloads (bool overBudget, uint64_t budgetBytes);

    // Retry nudge --------------------------------------------------------------
    void armPreloadRetryNudge();
    void onPreloadWorkerDrained();
    bool isRetryNudgeArmed() const noexcept { return retryNudgeArmed_; }

    // Lifecycle ----------------------------------------------------------------
    // Empties pending hand-offs, preload states and probe bookkeeping, and cancels queued probes.
    void clearPreloadTracking();
    // One cart was assigned, cleared or deleted: it leaves the per-cart
    // bookkeeping (in-flight decodes, demotion, preload state).
    void forgetCart (int32_t cartId);
    // A full decode was queued for the cart outside the scheduler.
    void noteFullQueued (int32_t cartId) { fullInFlightCarts_.insert (cartId); }
    // The open Set is being replaced: every buffer retired, every job
    // cancelled, counters, in-flight sets, demotions and usage emptied. A
    // voice still playing a head of the Set being left keeps its hand-off:
    // its file's full decode runs on across this and later switches under a
    // job id of its own (below zero, as no cart has one), and the voice moves
    // onto the buffer when it is ready.
    void resetForSetSwitch();
    // Carried decodes not yet back.
    size_t carriedDecodeCount() const noexcept { return carriedDecodes_.size(); }
    // The media library was reset: buffers retired, jobs cancelled, counters,
    // in-flight sets, demotions, hand-offs, preload states and the nudge
    // cleared, and the decoded-audio disk cache emptied.
    void resetForLibraryReset();
    // The device (re)started at this rate: rates passed on; a move of more
    // than 1 Hz clears the hand-offs and in-flight work; then re-plans.
    void onDeviceStarted (double rate);

    // Demotes one resident full buffer of the active Bank to a head (QA chord).
    void runPreloadDemoteQa();

    // State (for the owner's displays and tests) ---------------------------------
    bool isUrgentInFlight (int32_t cartId) const { return urgentFullCarts_.count (cartId) != 0; }
    bool isFullInFlight (int32_t cartId) const { return fullInFlightCarts_.count (cartId) != 0; }
    bool wasDemoted (int32_t cartId) const { return demotedAt_.count (cartId) != 0; }
    // The cart's full decode was refused as too long to hold, and not tried since.
    bool wasRefusedTooLong (int32_t cartId) const { return refusedFulls_.count (cartId) != 0; }
    // The cart's full buffer was demoted for the cache's budget, and it is not
    // decoded whole again (by a plan or a press) until the budget can hold it.
    bool isHeldBackForBudget (int32_t cartId) const { return demotedForBudget_.count (cartId) != 0; }
    uint32_t nowMs() const { return clock_(); }

private:
    bool isLeftToPlanner (int32_t cartId, bool plannerActive) const;
    int configuredCap() const;
    HostProfiler::Capabilities capabilities() const;
    void logModeIfChanged();
    bool inCooldown (int32_t cartId, uint32_t now) const;
    // Carts whose resident full buffer may give way to a head, least used
    // first: `eligible` passes them, no voice plays the buffer, no full decode
    // is wanted or running, and the cache can cut the head from it.
    std::vector<Cart*> demotionCandidates (int headFrames, const std::function<bool (int32_t cartId)>& eligible) const;
    // Joins the carried decode of the file, or queues one.
    void carryHandoff (const juce::File& file, int32_t voiceIndex, uint32_t voiceToken);
    // A carried decode's buffer: hands every voice waiting for it over.
    void handleCarriedDecodeResult (PreloadWorker::Result& result);
    // Whether a plan leaves the cart's full decode out: it was refused as too
    // long to hold for this file (for the memory held then: while no memory
    // has been given back since). Forgets a refusal that no longer holds.
    bool skipRefusedFull (const Cart& cart);
    // Demotes the cart's full buffer to a head for the budget (the eviction
    // and the plan's campaign), noting its bytes.
    bool demoteForBudget (const Cart& cart, int headFrames);
    // Whether the cart's whole decode waits for the budget: its full buffer
    // of this file was demoted for it, and the buffers held now (its own head
    // aside) and it would pass the ceiling the eviction keeps to. Forgets a
    // demotion the budget can now hold.
    bool heldBackForBudget (const Cart& cart);

    // A full decode refused as too long to hold: the file, whether it was for
    // the memory whole decodes held, and the bytes they held then.
    struct RefusedFull
    {
        juce::File file;
        bool forNow = false;
        uint64_t heldBytes = 0;
    };

    // A full buffer demoted for the budget: its file and its bytes.
    struct DemotedForBudget
    {
        juce::File file;
        uint64_t bytes = 0;
    };

    // A decode carried across Set switches and the voices (index, token)
    // waiting for it.
    struct CarriedDecode
    {
        juce::File file;
        std::vector<std::pair<int32_t, uint32_t>> voices;
    };

    SetModel& model_;
    SampleCache& cache_;
    IPreloadQueue& worker_;
    ICueEngine& engine_;
    ICartWallView& cartWall_;
    PadResidency& residency_;
    HotStartController& hotStart_;
    const IPlannerPathStatus* planner_ = nullptr;
    const AppSettingsStore* settings_ = nullptr;
    std::function<HostProfiler::Capabilities()> capabilities_;
    std::function<uint32_t()> clock_;
    DelayedCall delayedCall_;

    std::unordered_set<int32_t, CartIdHash> urgentFullCarts_;
    std::unordered_set<int32_t, CartIdHash> fullInFlightCarts_;
    std::unordered_map<int32_t, uint32_t, CartIdHash> demotedAt_;
    std::unordered_map<int32_t, CarriedDecode, CartIdHash> carriedDecodes_;
    std::unordered_map<int32_t, RefusedFull, CartIdHash> refusedFulls_;
    std::unordered_map<int32_t, DemotedForBudget, CartIdHash> demotedForBudget_;
    int32_t nextCarriedJobId_ = -1;
    int32_t preloadModeWord_ = -1;
    bool retryNudgeArmed_ = false;
    int64_t retryGeneration_ = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PreloadScheduler)
};
} // namespace plinova

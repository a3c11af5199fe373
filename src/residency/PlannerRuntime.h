#pragma once

#include "engine/PlannerGrants.h"
#include "library/IMediaDatabaseClient.h"
#include "residency/CueMetaConnection.h"
#include "residency/PlannerHostToken.h"
#include "residency/ReadinessBadge.h"
#include "residency/ShadowPlannerHost.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plinova
{
// The cue of one registered cart with the current host.
struct CueRegistration
{
    int32_t slotIndex = -1;
    uint64_t cueId = 0;
    int64_t startFrame = 0;
    int64_t lengthFrames = 0;
    double sampleRate = 0.0;
    uint64_t cueKeyHash = 0;
    bool loop = false;
};

struct PlannerRuntimeStats
{
    bool hostOk = false;
    bool hostAttached = false;
    int32_t registeredAssetCount = 0;
    int32_t registrationCount = 0;
    uint64_t capacityBytes = 0;
    int32_t samples = 0, agree = 0, ahead = 0, behind = 0, unbound = 0, faulted = 0, incomparable = 0;
    int32_t urgentTopologyPushes = 0, plainTopologyPushes = 0, activeCueCount = 0;
    uint64_t residentBytes = 0;
};

// Owns the preload planner while the program runs: the current planner host,
// the hosts it replaced (alive while a grant still refers to them), a spare
// host built ahead on its own thread and a graveyard thread that destroys
// retired hosts. A spare is built for the device's rate as the build began;
// one the device's rate has left by the time it is done is dropped, never
// installed. Registers carts' cues, hands the topology over, answers
// readiness, and is where the audio thread takes its grants.
//
// Message thread for everything but the grant operations (audio thread).
class PlannerRuntime final : public IPlannerGrants, public IMediaDatabaseClient
{
public:
    PlannerRuntime (const juce::File& mediaDatabase, uint64_t capacityBytes, double maxFullSeconds, double deviceRate);
    ~PlannerRuntime() override;

    PlannerRuntime (const PlannerRuntime&) = delete;
    PlannerRuntime& operator= (const PlannerRuntime&) = delete;

    // ---- host ------------------------------------------------------------------
    // The current host when it is ok; else null.
    ShadowPlannerHost* currentHost() const noexcept;
    bool isHostAttached() const noexcept;
    // Starts the current host's planner; false (and the host left detached)
    // when it cannot run, so the older residency path keeps serving.
    bool startPlanner();
    void detachHost();
    int32_t hostGeneration() const noexcept;
    int32_t liveGrantCount() const noexcept;
    int32_t parkedHostCount() const noexcept { return (int32_t) parkedHosts_.size(); }
    int32_t parkedOutstandingGrants() const noexcept;
    int32_t graveyardDepth() const;
    bool onDeviceRateChanged (double rate);
    double builtRate() const noexcept { return builtRate_; }
    double deviceRate() const noexcept { return deviceRate_.load(); }
    bool isHostRateStale() const noexcept;
    // The current host's planner has done all it was given (or none runs).
    bool isPlannerIdle() const;
    void parkAndSwapHost();
    int32_t reapParkedHosts (int32_t limit);
    void resetHost();
    // After a park that could not be fenced, or while a Set switch's park
    // waits for its fence: every registration (of the previous Set) is
    // dropped and the host is handed an empty topology, so no cart of the
    // new Set can take a grant on an old Set's cue.
    void dropRegistrationsAfterSkippedPark();
    int32_t spareHits() const noexcept { return spareHits_; }
    int32_t spareMisses() const noexcept { return spareMisses_; }
    // Waits (bounded) until the spare builder has a spare ready; for tests and
    // benchmarks.
    bool waitForSpare (int timeoutMs);
    // A spare asked for and not yet ready (its build is under way).
    bool isSpareBuildPending() const;
    // Tests: the spare builder calls the gate on its thread, with the rate it
    // read, before each build; the build waits for as long as the gate does.
    void setSpareBuildGate (std::function<void (double rate)> gate);
    // Tests: while held, every decode of this runtime's planner hosts (a
    // head, a whole cue, a stream) waits before it opens its file, so a cue
    // stays as cold as it is. Let go at the latest when the runtime goes.
    void holdDecodes (bool held);

    // ---- cues --------------------------------------------------------------------
    bool registerMediaFile (const juce::String& assetId, const juce::File& playable);
    bool upsertCue (int32_t cartId, const juce::String& setIdentity, const juce::String& stableBankId, int32_t slot,
                    const juce::String& assetId, int32_t trimStartMs, int32_t trimEndMs, double sampleRate, bool loop);
    void removeCue (int32_t cartId);
    bool lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const;
    // As lookupCue, and only when the registration was made for this very pad
    // of this Set (its stored cue key equals the one given): what the trigger
    // path asks before it hands a slot and key to the engine.
    bool lookupCueForPad (int32_t cartId, const juce::String& setIdentity, const juce::String& stableBankId,
                          int32_t slot, int32_t& slotIndex, uint64_t& cueId) const;
    bool isCueLooping (int32_t cartId) const;
    void setTopology (const std::vector<int32_t>& active, const std::vector<int32_t>& visible,
                      const std::vector<int32_t>& spare, const std::vector<int32_t>& other, bool urgent);

    // ---- readiness and statistics ------------------------------------------------
    ReadinessBadge readinessOf (int32_t cartId) const;
    void logFaultStats (int32_t cartId, int olderTag);
    PlannerRuntimeStats statsSnapshot() const;

    // ---- audio thread: grants ----------------------------------------------------
    PlannerGrant acquireFullGrant (int32_t slot, uint64_t key) noexcept override;
    PlannerGrant acquireStreamGrant (int32_t slot, uint64_t key) noexcept override;
    PlannerGrant acquireHeadGrant (int32_t slot, uint64_t key) noexcept override;
    PlannerProbe probeGrant (void* token, int32_t slot, uint64_t key) noexcept override;
    bool touchCue (void* token, int32_t slot) noexcept override;
    void releaseGrant (PlannerGrant& grant) noexcept override;
    int64_t readStream (uint64_t stream, float* destination, int64_t frames) noexcept override;
    bool streamEnded (uint64_t stream) noexcept override;

    // ---- the media library's database ------------------------------------------
    void closeMediaDatabase() override;
    void reopenMediaDatabase (const juce::File& databaseFile) override;

private:
    struct HostSlot
    {
        std::unique_ptr<PlannerHostToken> token;
        std::unique_ptr<ShadowPlannerHost> host;
        double sampleRate = 48000.0;
        ~HostSlot()
        {
            token.reset();
            host.reset();
        }
    };
    struct CartHash
    {
        size_t operator() (int32_t cartId) const noexcept;
    };

    std::unique_ptr<ShadowPlannerHost> makeHost (double rate);
    void buildHost();
    void installCurrent (std::unique_ptr<ShadowPlannerHost> host, std::unique_ptr<PlannerHostToken> token);
    void requestSpare();
    void runSpareBuilder();
    void runGraveyard();
    // Hands a host to the graveyard thread, which destroys it.
    void retire (std::unique_ptr<HostSlot> slot);
    void unregister (const CueRegistration& registration);
    // A head or stream grant on the pinned cue, counted on the token.
    static PlannerGrant headGrantOf (CueSlot* cue, const AudioRegion& head, PlannerHostToken* token) noexcept;
    bool slotRead (PreloadPlanner* planner, int32_t slot, uint64_t key, CueSlotRead& out, CueSlot*& cue) const noexcept;

    CueMetaConnection metaConnection_;
    juce::File mediaDatabase_;
    std::unique_ptr<ShadowPlannerHost> currentHost_;
    std::unique_ptr<PlannerHostToken> currentToken_;
    // What the audio thread reads: the current token (with its planner).
    std::atomic<PlannerHostToken*> grantToken_ { nullptr };
    std::vector<std::unique_ptr<HostSlot>> parkedHosts_;
    int32_t nextGeneration_ = 1;
    std::unordered_set<juce::String> registeredAssets_;
    const uint64_t capacityBytes_;
    const double maxFullSeconds_;
    std::atomic<double> deviceRate_;
    double builtRate_ = 48000.0;
    std::unordered_map<int32_t, CueRegistration, CartHash> registrations_;
    int32_t abSamples_ = 0, abAgree_ = 0, abAhead_ = 0, abBehind_ = 0, abUnbound_ = 0, abFaulted_ = 0, abIncomparable_ = 0;
    uint32_t lastFaultStatsMs_ = 0;
    int32_t urgentTopologyPushes_ = 0, plainTopologyPushes_ = 0, activeCueCount_ = 0;

    mutable std::mutex graveyardMutex_;
    std::condition_variable graveyardWake_;
    std::deque<std::unique_ptr<HostSlot>> graveyard_;
    bool graveyardStop_ = false;
    std::thread graveyardThread_;

    int32_t spareHits_ = 0, spareMisses_ = 0;

    // What holdDecodes holds; shared with the hosts' decoding threads.
    struct DecodeHold
    {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
        void pass();
    };
    const std::shared_ptr<DecodeHold> decodeHold_ = std::make_shared<DecodeHold>();

    mutable std::mutex spareMutex_;
    std::condition_variable spareWake_;
    std::function<void (double)> spareBuildGate_;
    std::unique_ptr<HostSlot> spare_;
    bool spareRequested_ = false;
    bool spareStop_ = false;
    std::thread spareThread_;
};
} // namespace plinova

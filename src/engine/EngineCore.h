#pragma once

#include "engine/EngineCommand.h"
#include "engine/HandoffRequest.h"
#include "engine/LookAheadLimiter.h"
#include "engine/MasterCompressor.h"
#include "engine/MasterLeveler.h"
#include "engine/PlannerGrants.h"
#include "engine/Voice.h"
#include "engine/VoiceIndex.h"
#include "engine/VoiceSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace plinova
{
class DeckStreamPlayer;
class EngineCommandQueue;
class IPlannerGrants;
class PreviewMixer;
struct BusRouting;

// The engine's render core: 64 voices, the command application, the six-bus
// work buffer, ducking, the master chain (leveler, gains, compressor,
// look-ahead limiter, soft clip), meters and the bus-to-device mapping.
//
// render, prepare and applyCommand run on the audio thread and never lock,
// allocate or wait. The queries and the direct setters run on the message
// thread and only touch atomics.
class EngineCore
{
public:
    static constexpr int voiceCount = 64;
    static constexpr int busCount = 6;
    static constexpr int workChannelCount = 12;
    static constexpr int maxBlockFrames = 8192;
    static constexpr int reportSlots = 256;

    // Which source a trigger used (or that none could be used).
    enum TriggerKind : uint8_t
    {
        grantFull = 0,
        grantStream = 1,
        grantHead = 2,
        legacy = 3,       // plain buffer; the cue has a planner slot but the planner is not in use
        coldFallback = 4, // plain buffer after the planner had no grant
        noGrant = 5,      // nothing playable; no voice started
        unbound = 6,      // plain buffer; the cue is not bound to the planner
    };

    // The pad tag of a trigger kind ("G-FULL" ... "UNBOUND"); empty for others.
    static const char* triggerKindTag (int kind) noexcept;

    using HandoffRequest = plinova::HandoffRequest;

    struct TriggerReport
    {
        int32_t cartId = -1;
        uint8_t kind = 0;
    };

    struct GrantStatistics
    {
        std::atomic<uint64_t> full { 0 };
        std::atomic<uint64_t> fellBack { 0 };
        std::atomic<uint64_t> noSample { 0 };
        std::atomic<uint64_t> stream { 0 };
        std::atomic<uint64_t> underruns { 0 };
        std::atomic<uint64_t> head { 0 };
        std::atomic<uint64_t> headTouches { 0 };
    };

    EngineCore();
    // Does not touch the buffers the voices may still point to: the owner
    // stops the voices (stopAllVoicesNow) while those buffers are alive.
    ~EngineCore();

    EngineCore (const EngineCore&) = delete;
    EngineCore& operator= (const EngineCore&) = delete;

    // ---- audio thread ------------------------------------------------------
    void prepare (double rate, int blockSize) noexcept;
    void render (juce::AudioBuffer<float>& device, EngineCommandQueue& queue, const BusRouting& routing) noexcept;
    // Applies one command. Takes over the buffer count the command holds and
    // gives it back in every path that does not hand it to a voice.
    void applyCommand (EngineCommand& command) noexcept;
    // Applies every queued command, in the order they were posted.
    void applyCommands (EngineCommandQueue& queue) noexcept;

    // ---- set up by the owner (before the device runs) ---------------------
    void setPreviewMixer (PreviewMixer* mixer) noexcept { previewMixer_ = mixer; }
    void setDeckPlayers (DeckStreamPlayer* first, DeckStreamPlayer* second) noexcept
    {
        deckPlayers_[0] = first;
        deckPlayers_[1] = second;
    }
    // Installed once by the readiness feed: the owner slot of the planner
    // runtime and whether planner sources are to be tried.
    void setPlannerRuntime (IPlannerGrants* const* ownerSlot, bool enabled) noexcept;

    // ---- message thread: direct stores (no command) -----------------------
    void setOutputChannelMode (int mode) noexcept { outputChannelMode.store (juce::jlimit (0, 1, mode), std::memory_order_relaxed); }
    void setDeckBus (int bus) noexcept { deckBus.store (bus, std::memory_order_relaxed); }
    void startTestTone (int output, float level) noexcept;
    void stopTestTone() noexcept { toneEnabled.store (false, std::memory_order_release); }
    bool isTestToneOn() const noexcept { return toneEnabled.load (std::memory_order_acquire); }

    // ---- message thread: queries (lock-free, may be one block old) --------
    bool isCartPlaying (int32_t cartId) const noexcept;
    int32_t firstPlayingCartId() const noexcept;
    int64_t cartPlayPosition (int32_t cartId) const noexcept;
    VoiceSnapshot voiceSnapshotForCart (int32_t cartId) const noexcept;
    VoiceSnapshot latestVoiceSnapshot() const noexcept;
    bool isVoiceCurrent (int32_t voiceIndex, uint32_t token) const noexcept;
    void collectActiveVoices (std::vector<VoiceSnapshot>& out) const;
    bool popHandoffRequest (HandoffRequest& out) noexcept;
    bool popTriggerReport (TriggerReport& out) noexcept;
    int countGrantVoices() const noexcept;
    // Only while no device runs (after the engine's shutdown).
    void stopGrantVoicesNow() noexcept;
    // Only while no device runs: stops every voice and gives back what it holds.
    void stopAllVoicesNow() noexcept;

    float busPeakLeftFor (int bus) const noexcept;
    float busPeakRightFor (int bus) const noexcept;

    // The work buffer of the last block (the auxiliary outputs read it).
    juce::AudioBuffer<float>& workBuffer() noexcept { return work_; }
    int lastBlockFrames() const noexcept { return lastBlockFrames_; }
    double currentRate() const noexcept { return rate_; }

    // ---- voices, planner glue and statistics ------------------------------
    std::atomic<IPlannerGrants* const*> planner { nullptr };
    std::atomic<bool> plannerEnabled { false };
    GrantStatistics grantStatistics;
    std::atomic<uint64_t> grantReleaseCount { 0 };
    std::atomic<uint64_t> fenceCount { 0 };
    std::array<Voice, voiceCount> voices;
    std::array<PlannerHeadContext, voiceCount> headContexts {};

    // ---- gains and meters ---------------------------------------------------
    std::atomic<float> masterGain { 1.0f };
    std::atomic<float> presetOutputGain { 1.0f };
    float presetOutputGainCurrent = 1.0f;
    std::atomic<float> phoneGain { 1.0f };
    std::atomic<float> masterPeakLeft { 0.0f };
    std::atomic<float> masterPeakRight { 0.0f };
    std::atomic<int32_t> activeVoiceCount { 0 };
    std::atomic<int32_t> setEpoch { 0 };
    std::atomic<bool> clipped { false };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> outputMeanSquare { 0.0f };
    std::atomic<float> compressorGainDb { 0.0f };
    std::atomic<float> levelerGainDb { 0.0f };
    MasterCompressor compressor;
    LookAheadLimiter limiter;
    MasterLeveler leveler;

    // The processing preset's chain values as one record. The message thread
    // publishes a whole record; the audio thread takes up the newest one at
    // the start of a block and only then stores it into presetOutputGain, the
    // compressor and the leveler, so no block runs part of one preset and
    // part of another. A three-slot exchange: neither side ever waits.
    struct ChainParameters
    {
        float inputGain = 1.0f;
        bool compEnabled = false;
        float compThresholdDb = -18.0f, compRatio = 1.0f, compKneeDb = 0.0f, compAttackMs = 10.0f, compReleaseMs = 200.0f,
              compMakeupDb = 0.0f;
        bool agcEnabled = false;
        float agcTargetDb = -18.0f, agcMaxBoostDb = 15.0f, agcMaxCutDb = -15.0f, agcAttackMs = 10000.0f, agcReleaseMs = 200000.0f,
              agcStepDb = 2.0f, agcGateDb = -42.0f;
    };
    // Message thread.
    void publishChainParameters (const ChainParameters& parameters) noexcept;
    // Audio thread (start of each block; tests call it in place of a block).
    void takeUpChainParameters() noexcept;
    float duckDepth = 0.25f;
    double duckAttackMs = 100.0;
    double duckReleaseMs = 300.0;

    // ---- test tone, output mode, deck bus (stored by the message thread) ----
    std::atomic<bool> toneEnabled { false };
    std::atomic<int32_t> toneOutput { -1 };
    std::atomic<float> toneLevel { 0.0f };
    std::atomic<float> toneFrequency { 1000.0f };
    double tonePhase = 0.0;
    std::array<std::atomic<float>, busCount> busPeakLeft {};
    std::array<std::atomic<float>, busCount> busPeakRight {};
    std::atomic<int32_t> outputChannelMode { 0 };
    std::atomic<int32_t> deckBus { 0 };

    std::atomic<uint64_t> reportOverflow { 0 };

    std::array<ChainParameters, 3> chainSlots_ {};
    static constexpr uint32_t chainFresh = 4;
    std::atomic<uint32_t> chainBack_ { 2 };
    uint32_t chainWrite_ = 0; // message thread's slot
    uint32_t chainRead_ = 1;  // audio thread's slot
    std::atomic<uint64_t> startSequence { 1 };
    std::array<std::atomic<uint64_t>, voiceCount> startStamps {};

private:
    struct BusChannels
    {
        int left = -1;
        int right = -1;
        bool rendered() const noexcept { return left >= 0; }
    };

    // One block's consistent view of the routing.
    struct RoutingView
    {
        std::array<int32_t, busCount> start {};
        std::array<int32_t, busCount> count {};
        std::array<bool, busCount> enabled {};
        uint32_t fitMuteMask = 0;
        uint32_t auxRoutedMask = 0;
        bool dualMono = false;
    };

    static RoutingView readRouting (const BusRouting& routing, bool dualMono) noexcept;
    static BusChannels busChannels (int bus, const RoutingView& view) noexcept;
    static BusChannels phonesChannels (const RoutingView& view) noexcept;

    // A command applied through index_, which must be current.
    void applyIndexed (EngineCommand& command) noexcept;
    // Changes each voice of the mask and refreshes its index entry.
    template <typename Change>
    void changeVoices (VoiceIndex::Mask mask, Change&& change) noexcept;
    void applyTrigger (EngineCommand& command) noexcept;
    Voice& chooseVoice() noexcept;
    // Planner grants (EnginePlannerGlue.cpp). Answers the trigger kind
    // of a planner start, or -1 when the planner had nothing for the cue.
    // A head grant's voice takes the command's tail stream (as the rest of
    // its cue while the planner's own continuation is not there yet).
    int tryPlannerStart (EngineCommand& command, Voice& voice) noexcept;
    int tryPlannerHeadStart (IPlannerGrants& grants, EngineCommand& command, Voice& voice) noexcept;
    bool matchesCart (const Voice& voice, int32_t cartId, int32_t epoch) const noexcept;
    // The voice's press came before `pressOrder` (any voice, for 0).
    static bool pressedBefore (const Voice& voice, uint64_t pressOrder) noexcept;
    Voice* voiceFor (int32_t index, uint32_t token) noexcept;
    VoiceSnapshot snapshotOf (int index) const noexcept;
    // Trigger reports of one batch of commands: the free space of the report
    // queue is taken at the start and what was written published at the end.
    void openTriggerReports() noexcept;
    void pushTriggerReport (int32_t cartId, uint8_t kind) noexcept;
    void publishTriggerReports() noexcept;
    void addTone (float* channel, int frames, float level, float frequency, double& phase) const noexcept;

    VoiceIndex index_;
    juce::AudioBuffer<float> work_ { workChannelCount, maxBlockFrames };
    PreviewMixer* previewMixer_ = nullptr;
    std::array<DeckStreamPlayer*, 2> deckPlayers_ { nullptr, nullptr };
    double rate_ = 48000.0;
    int lastBlockFrames_ = 0;

    juce::AbstractFifo handoffFifo_ { reportSlots };
    std::array<HandoffRequest, reportSlots> handoffRequests_ {};
    juce::AbstractFifo reportFifo_ { reportSlots };
    std::array<TriggerReport, reportSlots> triggerReports_ {};
    struct ReportSpace
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0, written = 0;
        uint64_t overflowed = 0;
    };
    ReportSpace reportSpace_;
};
} // namespace plinova

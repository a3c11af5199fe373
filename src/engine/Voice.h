#pragma once

#include "engine/PlannerGrants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace plinova
{
struct SampleBuffer;
class TailStream;

// One playback slot of the engine (and of the preview mixer).
//
// Runs on the audio thread. The fields the message thread's queries read
// (state, token, cart id, epoch, position, grant flag) are atomics; every
// other field belongs to the audio thread alone.
//
// A voice holds one count on activeVoices of every buffer it points to; each
// transition to idle gives them back.
class Voice
{
public:
    enum State : int32_t { idle = 0, playing = 1, releasing = 2 };

    // The four work channels a voice adds into; -1 = absent. A right channel
    // that is absent or equal to the left makes the pair mono.
    struct Destination
    {
        int busLeft = -1;
        int busRight = -1;
        int phonesLeft = -1;
        int phonesRight = -1;
    };

    // Releases a planner grant: (context, cue, host, 0).
    using GrantReleaseFn = void (*) (void* context, void* cue, void* host, int reserved) noexcept;

    // What a voice keeps of a planner grant, to give it back when it ends.
    struct GrantHold
    {
        void* cue = nullptr;
        void* host = nullptr;
        GrantReleaseFn release = nullptr;
        void* context = nullptr;
    };

    // A fully decoded region handed over by a full grant: interleaved floats.
    struct FullRegion
    {
        const float* samples = nullptr;
        int32_t channels = 0;
        int64_t frames = 0;
        double sampleRate = 0.0;
    };

    // What a head voice continues with once its head is played: kind 1 the
    // full region (same timeline as the head), 2 an armed stream starting
    // where the head ends.
    using Continuation = PlannerProbe;

    // Hooks of a voice started from planner head or stream audio (audio thread).
    struct HeadHooks
    {
        void* context = nullptr;
        void (*progress) (void* context) noexcept = nullptr;
        void (*continuation) (void* context, Continuation& out) noexcept = nullptr;
        int64_t (*pull) (void* context, uint64_t stream, float* destination, int64_t frames) noexcept = nullptr;
        bool (*ended) (void* context, uint64_t stream) noexcept = nullptr;
        std::atomic<uint64_t>* underruns = nullptr; // counted once per underrun
    };

    static constexpr int streamChunkFrames = 512;
    // The crossfade of a hand-off that names none: 10 ms at 48 kHz.
    static constexpr int32_t defaultHandoffCrossfade = 480;

    Voice() = default;
    Voice (const Voice&) = delete;
    Voice& operator= (const Voice&) = delete;

    // ---- audio thread -----------------------------------------------------
    // Starts from a plain buffer. The caller hands over one activeVoices count
    // it already took on the buffer (the command's reference); the voice keeps
    // it while it plays, or gives it back at once when the trims leave nothing
    // to play. Returns true when the voice now plays.
    //
    // A head buffer may come with the stream of the rest of its cue: the
    // caller hands over one count on its holders too. Played to the end of
    // the head without a hand-off, the voice goes on from the stream, and a
    // hand-off that comes later takes it from the stream onto the full
    // buffer. A looped cue goes round at the end of each of the stream's laps
    // from the start of its head, and on the full buffer, once a hand-off
    // took it there, from the cue's trim start. Given back at once when the
    // buffer is no head or the voice does not start.
    bool startFromBuffer (SampleBuffer* buffer, int32_t cartId, float gain, int32_t fadeIn, int32_t fadeOut,
                          bool looping, int32_t group, int64_t trimStart, int64_t trimEnd, int32_t bus,
                          int32_t role, bool cueToHeadphones, TailStream* tail = nullptr) noexcept;

    // Starts from a full grant's region (the trimmed cue; trims are not
    // applied). The voice holds the grant from here on and gives it back when
    // it ends; a region without data, channels or frames gives it back at once
    // and the voice stays idle. Returns true when the voice now plays.
    bool startFromFullGrant (const FullRegion& region, const GrantHold& grant, int32_t cartId, float gain, int32_t fadeIn,
                             int32_t fadeOut, bool looping, int32_t group, int32_t bus, int32_t role,
                             bool cueToHeadphones) noexcept;

    // Starts from a head (a stream grant passes its armed stream, a head
    // grant 0 and finds its continuation through the hooks while it plays).
    // The voice holds the grant as for a full grant. A head grant may come
    // with the stream of the rest of its cue (one count on its holders handed
    // over): played to its end before the planner's continuation is there,
    // the head goes on from it, and a full region that comes later takes
    // over where the voice is. Given back when the rates differ, the cue
    // loops or the voice does not start.
    bool startFromHeadGrant (const FullRegion& head, uint64_t stream, const GrantHold& grant, const HeadHooks& hooks,
                             int32_t cartId, float gain, int32_t fadeIn, int32_t fadeOut, bool looping, int32_t group,
                             int32_t bus, int32_t role, bool cueToHeadphones, TailStream* tail = nullptr) noexcept;

    // Frames playable with these trims: 0 when nothing would sound.
    static int64_t playableFrames (const SampleBuffer* buffer, int64_t trimStart, int64_t trimEnd) noexcept;

    void setGainTarget (float target, double rate) noexcept;
    void release() noexcept;
    void stopNow() noexcept;
    // Takes over one activeVoices count on `full` that the caller already took
    // when it answers true; answers false (count not taken) when refused.
    bool beginHandoff (SampleBuffer* full, int64_t position, int32_t crossfade) noexcept;
    void cancelHandoff() noexcept;

    void render (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& destination) noexcept;

    // Rates used for timing and ramps; set at every device start.
    void setRates (double rate) noexcept
    {
        timingRate = rate;
        deviceRate = rate;
    }

    bool isIdle() const noexcept { return state.load (std::memory_order_acquire) == idle; }
    bool playsPlainBuffer() const noexcept { return buffer != nullptr; }
    int64_t currentPosition() const noexcept { return position.load (std::memory_order_relaxed); }
    // The position on the cue's file's own timeline: a head's frames count
    // from where the head begins in the file.
    int64_t timelinePosition() const noexcept
    {
        return position.load (std::memory_order_relaxed) + timelineOffset.load (std::memory_order_relaxed);
    }

    // Stamps a voice's Set epoch and cart (also read by the queries).
    void setCartIdentity (int32_t cart, int32_t epoch) noexcept
    {
        cartId.store (cart, std::memory_order_relaxed);
        setEpoch.store (epoch, std::memory_order_relaxed);
    }

    // ---- identity (read by the message thread) ---------------------------
    std::atomic<int32_t> state { idle };
    int32_t voiceIndex = -1;
    std::atomic<uint32_t> token { 0 };

    // ---- plain source ----------------------------------------------------
    SampleBuffer* buffer = nullptr;
    SampleBuffer* handoffBuffer = nullptr;

    // ---- the rest of a head's cue -------------------------------------------
    TailStream* tail = nullptr;
    bool fromTail = false; // past the head's end, on the stream
    // A planner's full region taking the voice off its stream: the frames of
    // the crossfade and those still to go.
    int32_t tailFadeTotal = 0;
    int32_t tailFadeRemaining = 0;
    // A planner head's stream starts tailJoinFrames before the head's end
    // (at position tailOrigin), where the head fades into it; the frames of
    // it taken so far.
    int32_t tailJoinFrames = 0;
    int64_t tailOrigin = 0;
    int64_t tailFramesTaken = 0;

    // ---- hand-off ----------------------------------------------------------
    int32_t handoffState = 0; // 0 none, 1 pending, 2 crossfading
    int32_t crossfadeTotal = 0;
    int32_t crossfadeRemaining = 0;
    int64_t handoffStartPosition = 0;
    int64_t handoffOffset = 0;

    // ---- cart ----------------------------------------------------------------
    std::atomic<int32_t> cartId { -1 };
    std::atomic<int32_t> setEpoch { 0 };
    int32_t exclusiveGroup = 0;
    bool looping = false;
    // Where the press that started it stands among the operator's presses
    // (EngineCommand::pressOrder; 0 for a start that gave none). Audio thread.
    uint64_t pressOrder = 0;

    // ---- position ------------------------------------------------------------
    std::atomic<int64_t> position { 0 };
    std::atomic<int64_t> timelineOffset { 0 }; // where a head begins in its file

    // ---- gain ----------------------------------------------------------------
    float gain = 1.0f;
    float gainTarget = 1.0f;
    float gainStep = 0.0f;

    // ---- fades ---------------------------------------------------------------
    int32_t fadeInFrames = 0;
    int32_t fadeInRemaining = 0;
    int32_t fadeOutFrames = 0;
    int32_t fadeOutRemaining = 0;

    // ---- trims ---------------------------------------------------------------
    int64_t trimStart = 0;
    int64_t trimEnd = -1;

    // ---- routing -------------------------------------------------------------
    int32_t outputBus = 0;
    bool cueToHeadphones = false;
    int32_t role = 0;

    // ---- ducking -------------------------------------------------------------
    float duckGain = 1.0f;
    float duckTarget = 1.0f;
    float duckDownStep = 0.0f;
    float duckUpStep = 0.0f;

    // ---- full-grant source ------------------------------------------------------
    const float* fullData = nullptr;
    int32_t fullChannels = 0;
    int64_t fullFrames = 0;

    // ---- head and stream sources --------------------------------------------
    bool awaitingContinuation = false;
    uint64_t streamHandle = 0;
    HeadHooks headHooks;
    int32_t streamChunkFill = 0;
    int32_t streamChunkPos = 0;
    bool streamStarved = false;
    float streamChunk[streamChunkFrames * 2] {};
    // The last two stream frames taken (previous, latest) and how many were
    // taken in all: the resampling reads between them.
    int64_t streamFramesTaken = 0;
    float streamPrevious[2] {};
    float streamLatest[2] {};

    // ---- planner grant (filled only by planner starts) ----------------------
    void* grantCue = nullptr;
    void* grantHost = nullptr;
    GrantReleaseFn grantRelease = nullptr;
    void* grantContext = nullptr;
    std::atomic<bool> holdsGrant { false };

    // ---- timing --------------------------------------------------------------
    int32_t graceRemaining = -1;
    double timingRate = 48000.0;
    double deviceRate = 48000.0;
    double sourceRate = 0.0;
    float fracPosition = 0.0f;

private:
    struct Outputs
    {
        float* busLeft = nullptr;
        float* busRight = nullptr; // null: mono bus
        float* phonesLeft = nullptr;
        float* phonesRight = nullptr;
    };

    // The per-frame gain stage shared by every source (gain ramp, fade-in,
    // release fade, ducking) and the mix into the outputs. Answers false when
    // the release fade has ended the voice (nothing written).
    bool shapeAndMix (float left, float right, int32_t stateAtBlockStart, int frame, const Outputs& outputs) noexcept;
    // One frame of a stream: (l, r) when the stream had it, else silence
    // while it starves (the position waits; noteUnderrun is called once a
    // starving); false as shapeAndMix.
    template <typename NoteUnderrun>
    bool mixStreamFrame (bool have, float l, float r, int32_t stateAtBlockStart, int frame, const Outputs& outputs,
                         NoteUnderrun&& noteUnderrun) noexcept
    {
        if (! have)
        {
            if (! streamStarved)
                noteUnderrun();
            streamStarved = true;
            return shapeAndMix (0.0f, 0.0f, stateAtBlockStart, frame, outputs);
        }
        streamStarved = false;
        return shapeAndMix (l, r, stateAtBlockStart, frame, outputs);
    }
    // The shaping alone: moves the ramps, fades and ducking on by one frame
    // and gives that frame's gain; false as shapeAndMix.
    bool nextGain (int32_t stateAtBlockStart, float& frameGain) noexcept;
    Outputs outputsFor (juce::AudioBuffer<float>& work, const Destination& destination) const noexcept;
    // Mixes `count` frames at the constant gain g into the outputs from
    // `frame` on: what shapeAndMix does for frames with nothing to shape.
    static void mixSteady (const float* left, const float* right, float g, int frame, int count, const Outputs& outputs) noexcept;
    // The same with a gain per frame.
    static void mixShaped (const float* left, const float* right, const float* gains, int frame, int count,
                           const Outputs& outputs) noexcept;
    static constexpr int maxShapedFrames = 64;
    // Nothing changes the gain from one frame to the next.
    bool isGainSteady (int32_t stateAtBlockStart) const noexcept
    {
        return stateAtBlockStart == playing && gainStep == 0.0f && fadeInRemaining <= 0 && duckGain == duckTarget;
    }
    // Mixes `count` frames of a source from `frame` on: in one run when
    // `steady`, else shaped frame by frame (count at most maxShapedFrames).
    // Answers the frames mixed, fewer when the release fade ended the voice.
    int mixRun (const float* left, const float* right, int count, bool steady, int32_t stateAtBlockStart, int frame,
                const Outputs& outputs) noexcept;
    // What both do, with gainAt (k) the gain of frame k.
    template <typename GainAt>
    static void mixFrames (const float* left, const float* right, GainAt gainAt, int frame, int count,
                           const Outputs& outputs) noexcept;
    void copyCartFields (int32_t cartId, float gain, int32_t fadeIn, int32_t fadeOut, bool looping, int32_t group,
                         int32_t bus, int32_t role, bool cueToHeadphones) noexcept;
    void renderPlainBuffer (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& destination) noexcept;
    // The next run of at most `wanted` frames of the tail stream, as two
    // pointers into the voice's chunk (consumed by the caller); 0 when none
    // is there yet.
    int takeTailRun (int wanted, const float*& left, const float*& right) noexcept;
    void letGoOfTail() noexcept;
    // One frame of the crossfade from the stream onto the planner's full
    // region at `pos`: (l, r), the region's frame, mixed from the stream's
    // frame at the same place. A stream with nothing at hand ends the
    // crossfade: the region holds everything from here.
    void crossfadeFromTail (int64_t pos, float& l, float& r) noexcept;
    // One frame of a planner head's last frames at `pos`, (l, r), faded
    // towards its stream's frame there; the head alone where the stream has
    // nothing yet.
    void fadeIntoTail (int64_t pos, float& l, float& r) noexcept;
    // Frame `index` of a planner head's stream (0 at tailOrigin), dropping
    // frames before it not taken; false when it is not there yet.
    bool tailFrameAt (int64_t index, float& l, float& r) noexcept;
    void renderFullGrant (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& destination) noexcept;

    void pollContinuation() noexcept;
    // The next stream frame into l and r; false when none is there yet.
    bool nextStreamFrame (float& l, float& r) noexcept;
    // Stream frame `index` (0 = the first after the head) into l and r,
    // taking frames up to it; false when it is not there yet. Only the last
    // two frames taken can be read again.
    bool streamFrameAt (int64_t index, float& l, float& r) noexcept;
    void letGoOfSources() noexcept;
    void finish() noexcept;
    void clearHandoff() noexcept;
    void giveBackGrant() noexcept;
};
} // namespace plinova

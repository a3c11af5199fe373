#pragma once

#include "residency/IDecoderService.h"
#include "residency/IStreamArmer.h"
#include "residency/PlannerThreadFactory.h"
#include "residency/host/StreamSlot.h"

#include "engine/WakeSignal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plinova::host
{
// The planner host's streams: a fixed set of ring buffers, each armed for a
// cue from the end of its head (after a short pre-roll that warms the
// decoder), pre-filled, then kept topped up by one fill thread. Looping
// streams wrap by reopening the source at the loop start.
class StreamArmerService final : public IStreamArmer
{
public:
    static constexpr int defaultSlotCount = 16;
    static constexpr int64_t defaultRingFrames = 65536;
    // How far a host's stream reads ahead of its voice, at the least, once
    // the fill thread has had its turn. That thread runs at an ordinary
    // priority beside the rest of the machine's work (under ALSA the audio
    // callback itself does), so a busy machine, or a disk busy with a Set
    // switch's reads, can keep it from a refill for a second and more: the
    // voice plays on from its ring meanwhile. A ring's pages are taken only
    // as a stream fills them: a slot never used costs none.
    static constexpr double readAheadSeconds = 4.0;
    // The ring of a host at `rate` frames a second: a refill starts below
    // 80 % of it, so it is a quarter larger than readAheadSeconds of frames
    // (and not smaller than defaultRingFrames; it is made a power of two).
    static int64_t ringFramesFor (double rate) noexcept;
    static constexpr int64_t defaultPrefillFrames = 32768;
    static constexpr int64_t prerollFrames = 8192;
    static constexpr int64_t readFramesPerStep = 4096;

    struct Counters
    {
        uint64_t arms = 0, armFailures = 0, fills = 0, shortPrefills = 0, streamDecodeFails = 0, loopWraps = 0;
    };

    // Starts the fill thread. When it cannot be made the service stays
    // disabled (disabledReason tells why): it arms nothing and reports no
    // free slot, so the planner keeps cues on their heads.
    StreamArmerService (IDecoderService& decoder, int32_t channels, std::function<int64_t()> headFrames,
                        int slotCount = defaultSlotCount, int64_t ringFrames = defaultRingFrames,
                        int64_t prefillFrames = defaultPrefillFrames, PlannerThreadFactory threadFactory = {});
    ~StreamArmerService() override;

    uint64_t arm (uint64_t mediaRef, int64_t startFrame, int64_t frames) override;
    uint64_t armLoop (uint64_t mediaRef, const LoopRegion& region) override;
    void release (uint64_t handle) override;
    uint64_t freeSlots() override;
    uint8_t isConsumed (uint64_t handle) override;

    // Ends the fill thread and frees every claimed slot.
    void stop();

    bool isRunning() const noexcept { return running_.load(); }
    // True while the fill thread sleeps because no slot wants audio.
    bool isFillThreadWaiting() const noexcept { return fillWaiting_.load (std::memory_order_acquire); }
    const std::string& disabledReason() const noexcept { return disabledReason_; }
    int slotCount() const noexcept { return slotCount_; }
    StreamSlot& slot (int index) noexcept { return slots_[static_cast<size_t> (index)]; }
    int64_t activeSlots() const noexcept { return activeSlots_.load(); }
    Counters counters() const noexcept;

private:
    StreamSlot* claim();
    // Opens the slot's session from start; without one the claim is given back.
    bool openSession (StreamSlot& slot, uint64_t mediaRef, int64_t start, int64_t frames);
    void giveBack (StreamSlot& slot);
    uint64_t finishArming (StreamSlot& slot);
    void freeSlot (StreamSlot& slot);
    bool fillOnce (StreamSlot& slot);
    bool discardPreroll (StreamSlot& slot, int64_t frames);
    void copyIn (StreamSlot& slot, int64_t frames);
    int64_t readInto (StreamSlot& slot, int64_t frames);
    void fillLoop();

    IDecoderService& decoder_;
    const int32_t channels_;
    std::function<int64_t()> headFrames_;
    const int64_t prefillFrames_;
    const int slotCount_;
    std::unique_ptr<StreamSlot[]> slots_;
    std::atomic<int64_t> activeSlots_ { 0 };

    std::thread fillThread_;
    std::atomic<bool> running_ { false };
    // The fill thread sleeps on it while no slot wants audio: arming,
    // releasing, stopping and a voice that drained a ring below its refill
    // mark signal it.
    WakeSignal wake_;
    std::atomic<bool> fillWaiting_ { false };

    std::mutex releaseMutex_;
    bool shuttingDown_ = false;
    std::string disabledReason_;

    std::atomic<uint64_t> arms_ { 0 }, armFailures_ { 0 }, fills_ { 0 }, shortPrefills_ { 0 },
        streamDecodeFails_ { 0 }, loopWraps_ { 0 };
};
} // namespace plinova::host

#pragma once

#include "engine/LongAudioStreamInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace plinova
{
// A fixed number of decoded stereo blocks ("chunks") of one stream, keyed by
// their start frame. One thread (the owner's reader) configures, pins and
// stores; the audio thread reads. No lock: the reader never evicts or rewrites
// a pinned slot, a slot is Reserved while it is written and published Ready
// with release ordering, and a read re-checks each slot after copying and
// treats one that changed meanwhile as not cached.
class DecodedChunkCache
{
public:
    enum SlotState : int32_t
    {
        Free = 0,
        Reserved = 1,
        Ready = 2
    };

    struct Slot
    {
        std::atomic<int32_t> state { Free };
        std::atomic<int64_t> startFrame { 0 };
        std::atomic<int32_t> validFrames { 0 };
        std::atomic<bool> pinned { false };
        std::atomic<int64_t> stamp { 0 }; // storeCounter at the last store; smaller is older
        juce::AudioBuffer<float> block;
    };

    struct ReadResult
    {
        bool complete = false;
        int32_t framesCopied = 0;
        int64_t resumeFrame = 0; // first frame not cached when incomplete
    };

    struct FrameRange
    {
        int64_t start = 0;
        int32_t length = 0;
    };

    DecodedChunkCache() = default;
    DecodedChunkCache (const DecodedChunkCache&) = delete;
    DecodedChunkCache& operator= (const DecodedChunkCache&) = delete;

    // Resets the cache for a stream; allocates every slot's block. Not while
    // the audio thread reads this cache.
    void configure (const LongAudioStreamInfo& info, int32_t chunkFrames, int32_t chunkCount);
    // Frees every slot's block (the cache then holds nothing).
    void release();

    bool store (uint64_t token, int64_t startFrame, const juce::AudioBuffer<float>& block) noexcept;
    void pinWindow (const FrameRange* ranges, int count) noexcept;

    // Audio thread: whether every frame of the range (clamped to the stream)
    // is cached, without copying. Never locks or allocates.
    bool holds (uint64_t token, int64_t startFrame, int64_t length) const noexcept;

    // Audio thread: copies the whole range or nothing. Never locks or allocates.
    ReadResult read (uint64_t token, int64_t startFrame, int64_t length, juce::AudioBuffer<float>& destination,
                     int destinationOffset) const noexcept;

    int findSlotContaining (int64_t frame) const noexcept;
    int takeFreeSlot() noexcept;

    const LongAudioStreamInfo& info() const noexcept { return info_; }
    int32_t chunkFrames() const noexcept { return chunkFrames_; }
    int32_t chunkCount() const noexcept { return chunkCount_; }
    int64_t storeCounter() const noexcept { return storeCounter_; }
    const Slot& slot (int index) const noexcept { return slots_[(size_t) index]; }

private:
    LongAudioStreamInfo info_;
    int32_t chunkFrames_ = 0;
    int32_t chunkCount_ = 0;
    int64_t storeCounter_ = 0;
    std::unique_ptr<Slot[]> slots_;
};
} // namespace plinova

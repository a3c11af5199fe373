#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace plinova
{
// The deck's streaming player as the engine sees it: prepared at every device
// start, rendered once per block into the deck bus, shut down with the engine.
// This build has no streaming back end yet: the player stays disabled and
// renders nothing.
class DeckStreamPlayer
{
public:
    DeckStreamPlayer() = default;
    ~DeckStreamPlayer();

    DeckStreamPlayer (const DeckStreamPlayer&) = delete;
    DeckStreamPlayer& operator= (const DeckStreamPlayer&) = delete;

    // Audio device thread, from the engine's device start.
    void prepare (double rate, int blockSize) noexcept;

    // Audio thread: adds the player's audio into work channels left/right for
    // `frames` frames when enabled; does nothing while disabled. Never blocks.
    void renderNextBlock (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept;

    // From the engine's destructor: stops the player for good.
    void shutdown() noexcept;

    // Message thread. Streaming stays off in this build whatever is asked.
    void setEnabled (bool shouldBeEnabled) noexcept;
    bool isEnabled() const noexcept { return enabled_.load (std::memory_order_relaxed); }

    double deviceRate() const noexcept { return deviceRate_.load (std::memory_order_relaxed); }
    int blockSize() const noexcept { return blockSize_.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_ { false };
    std::atomic<bool> quit_ { false };
    std::atomic<double> deviceRate_ { 48000.0 };
    std::atomic<int32_t> blockSize_ { 0 };
};
} // namespace plinova

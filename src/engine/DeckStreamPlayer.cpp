#include "engine/DeckStreamPlayer.h"

#include <algorithm>

namespace plinova
{
DeckStreamPlayer::~DeckStreamPlayer()
{
    shutdown();
}

void DeckStreamPlayer::prepare (double rate, int blockSize) noexcept
{
    deviceRate_.store (rate, std::memory_order_relaxed);
    blockSize_.store (std::max (0, blockSize), std::memory_order_relaxed);
}

void DeckStreamPlayer::renderNextBlock (juce::AudioBuffer<float>&, int, int, int) noexcept
{
    if (! enabled_.load (std::memory_order_relaxed) || quit_.load (std::memory_order_relaxed))
        return;
    // No streaming back end yet: an enabled player has nothing to add.
}

void DeckStreamPlayer::shutdown() noexcept
{
    quit_.store (true, std::memory_order_release);
    enabled_.store (false, std::memory_order_relaxed);
}

void DeckStreamPlayer::setEnabled (bool) noexcept
{
    // Streaming needs the deck's reader thread and chunk cache, which this
    // build does not have; the player stays disabled.
    enabled_.store (false, std::memory_order_relaxed);
}
} // namespace plinova

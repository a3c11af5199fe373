/*
 * Copies commands by value through preallocated slots, so neither push nor pop allocates or waits.
 */
#include "engine/EngineCommandQueue.h"

namespace plinova
{
EngineCommandQueue::EngineCommandQueue()
{
    slots_.fill (EngineCommand {});
}

bool EngineCommandQueue::push (const EngineCommand& command) noexcept
{
    const auto scope = fifo_.write (1);
    if (scope.blockSize1 < 1)
        return false;
    slots_[(size_t) scope.startIndex1] = command;
    return true; // the scope finishes the write (release) when it ends
}

bool EngineCommandQueue::pop (EngineCommand& out) noexcept
{
    const auto scope = fifo_.read (1);
    if (scope.blockSize1 < 1)
        return false;
    // The copy must happen while the scope lives: its end frees the slot for the producer to
    // overwrite.
    out = slots_[(size_t) scope.startIndex1];
    return true;
}
} // namespace plinova

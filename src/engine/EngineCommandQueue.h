#pragma once

#include "engine/EngineCommand.h"

#include <juce_core/juce_core.h>

#include <array>

namespace plinova
{
// The single-producer (message thread), single-consumer (audio thread) ring of
// engine commands: 1024 preallocated slots, at most 1023 waiting.
class EngineCommandQueue
{
public:
    static constexpr int slotCount = 1024;

    EngineCommandQueue();

    // Producer side: copies the command into a free slot; false when full.
    bool push (const EngineCommand& command) noexcept;

    // Consumer side: copies the oldest command out; false when empty.
    bool pop (EngineCommand& out) noexcept;

    int waiting() const noexcept { return fifo_.getNumReady(); }

private:
    juce::AbstractFifo fifo_ { slotCount };
    std::array<EngineCommand, slotCount> slots_ {};
};
} // namespace plinova

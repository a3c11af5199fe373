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

    // Consumer side: applies every waiting command where it lies, oldest
    // first, then frees their slots at once; again while more arrived
    // meanwhile. apply (EngineCommand&) may change the command (it gives
    // back the buffer count the command holds). Answers how many it applied.
    template <typename Apply>
    int drain (Apply&& apply) noexcept
    {
        int applied = 0;
        for (;;)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo_.prepareToRead (fifo_.getNumReady(), start1, size1, start2, size2);
            if (size1 + size2 <= 0)
                return applied;
            for (int i = 0; i < size1; ++i)
                apply (slots_[(size_t) (start1 + i)]);
            for (int i = 0; i < size2; ++i)
                apply (slots_[(size_t) (start2 + i)]);
            fifo_.finishedRead (size1 + size2);
            applied += size1 + size2;
        }
    }

    int waiting() const noexcept { return fifo_.getNumReady(); }

private:
    juce::AbstractFifo fifo_ { slotCount };
    std::array<EngineCommand, slotCount> slots_ {};
};
} // namespace plinova

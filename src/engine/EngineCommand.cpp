/*
 * Names command types for log lines and gives back the counts a command holds.
 */
#include "engine/EngineCommand.h"

#include "engine/SampleBuffer.h"
#include "engine/TailStream.h"

namespace plinova
{
const char* engineCommandTypeName (int32_t type) noexcept
{
    // The numbers mirror EngineCommandType, so a new type needs its case here too; 0 (none) falls
    // to the null default.
    switch (type)
    {
        case 1: return "trigger_cart";
        case 2: return "stop_cart";
        case 3: return "stop_all";
        case 4: return "panic";
        case 5: return "set_master_gain";
        case 6: return "set_phone_gain";
        case 7: return "set_voice_gain";
        case 8: return "set_cart_looping";
        case 9: return "set_cart_routing";
        case 10: return "post_handoff";
        case 11: return "cancel_handoff";
        case 12: return "stop_all_carts";
        case 13: return "stop_cart_voice";
        case 14: return "release_grant_voices";
        case 15: return "planner_host_fence";
        case 16: return "bump_set_epoch";
        case 17: return "reattach_voice_epoch";
        default: return nullptr;
    }
}

void EngineCommand::releaseBufferReference() noexcept
{
    // A buffer pointer on any other command type carries no count, so it is only forgotten.
    if (holdsBufferReference())
        buffer->activeVoices.fetch_sub (1, std::memory_order_acq_rel);
    // Clearing the pointer keeps a second call from lowering activeVoices twice.
    buffer = nullptr;
    TailStream::release (tail);
    tail = nullptr;
}
} // namespace plinova

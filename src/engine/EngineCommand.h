#pragma once

#include <cstdint>

namespace plinova
{
struct SampleBuffer;
class TailStream;

// The kinds of command the message thread sends to the audio thread.
enum class EngineCommandType : int32_t
{
    none = 0,
    triggerCart = 1,
    stopCart = 2,
    stopAll = 3,
    panic = 4,
    setMasterGain = 5,
    setPhoneGain = 6,
    setVoiceGain = 7,
    setCartLooping = 8,
    setCartRouting = 9,
    postHandoff = 10,
    cancelHandoff = 11,
    stopAllCarts = 12,
    stopCartVoice = 13,
    releaseGrantVoices = 14,
    plannerHostFence = 15,
    bumpSetEpoch = 16,
    reattachVoiceEpoch = 17,
};

// The text naming a command type in log lines ("trigger_cart", ...); null for
// a value that names no type.
const char* engineCommandTypeName (int32_t type) noexcept;

// One fixed-size record of the engine's command queue, copied by value.
//
// `buffer` is not owning, but a command that carries a buffer (trigger_cart,
// post_handoff) holds one count on the buffer's activeVoices from the moment
// it is posted: the audio thread hands that count to the voice that plays the
// buffer, or gives it back when the command is refused. So a buffer cannot be
// freed while a command that names it still waits in the queue.
struct EngineCommand
{
    int32_t type = 0;
    int32_t cartId = -1;
    int32_t exclusiveGroup = 0;
    SampleBuffer* buffer = nullptr;
    float gain = 1.0f;
    int32_t fadeInFrames = 0;
    int32_t fadeOutFrames = 0;
    bool looping = false;
    int32_t trimStartFrames = 0;
    int32_t trimEndFrames = -1;
    int32_t outputBus = 0;
    bool cueToHeadphones = false;
    int32_t role = 0;
    float masterGain = 1.0f;
    float phoneGain = 1.0f;
    int32_t voiceIndex = -1;
    int32_t crossfadeFrames = 0;
    uint32_t voiceToken = 0;
    int32_t plannerSlot = -1;
    uint64_t plannerKey = 0;
    bool allowPartialGrantForLoop = false;
    // Where a press stands among the operator's presses, counted on the
    // message thread (AudioEngine::takePressOrder); 0: no place given.
    // trigger_cart: the voice it starts keeps it, and the cart's exclusive
    // group gives way only where its voices were pressed before it (a press
    // kept while its start was read starts later than presses made after
    // it, and must not stop them). stop_cart: only the voices pressed before
    // it are stopped.
    uint64_t pressOrder = 0;
    // trigger_cart with a head buffer: the stream of the rest of the cue. The
    // command holds one count on its holders from the moment it is posted,
    // handed to the voice as the buffer's count is.
    TailStream* tail = nullptr;

    // True for the types whose buffer carries a count on activeVoices.
    bool holdsBufferReference() const noexcept
    {
        return buffer != nullptr
            && (type == (int32_t) EngineCommandType::triggerCart || type == (int32_t) EngineCommandType::postHandoff);
    }

    // Gives back the counts this command holds on its buffer and its tail
    // stream (if any) and forgets them. Safe on any thread.
    void releaseBufferReference() noexcept;
};
} // namespace plinova

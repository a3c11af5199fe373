#pragma once

#include "engine/HandoffRequest.h"

#include <cstdint>

namespace plinova
{
struct SampleBuffer;

// What the older residency path needs of the audio engine (message thread).
class ICueEngine
{
public:
    virtual ~ICueEngine() = default;

    virtual bool isCartPlaying (int32_t cartId) const = 0;
    // The next voice the engine started from a hot-start head, if any.
    virtual bool popHandoffRequest (HandoffRequest& out) = 0;
    // Moves a voice from its head onto the full buffer with a crossfade.
    virtual void postHandoff (int32_t voiceIndex, uint32_t voiceToken, SampleBuffer* fullBuffer, int32_t crossfadeFrames) = 0;
};
} // namespace plinova

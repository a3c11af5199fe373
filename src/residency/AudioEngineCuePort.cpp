/*
 * Forwards the residency calls with their arguments unchanged: the playing query and the handoff
 * pop go to the engine's core, the handoff post to the engine itself.
 */
#include "residency/AudioEngineCuePort.h"

#include "engine/AudioEngine.h"

namespace plinova
{
bool AudioEngineCuePort::isCartPlaying (int32_t cartId) const
{
    return engine_.core().isCartPlaying (cartId);
}

bool AudioEngineCuePort::popHandoffRequest (HandoffRequest& out)
{
    return engine_.core().popHandoffRequest (out);
}

void AudioEngineCuePort::postHandoff (int32_t voiceIndex, uint32_t voiceToken, SampleBuffer* fullBuffer, int32_t crossfadeFrames)
{
    engine_.postHandoff (voiceIndex, voiceToken, fullBuffer, crossfadeFrames);
}
} // namespace plinova

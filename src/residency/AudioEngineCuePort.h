#pragma once

#include "residency/ICueEngine.h"

namespace plinova
{
class AudioEngine;

// The audio engine as the residency path uses it.
class AudioEngineCuePort final : public ICueEngine
{
public:
    explicit AudioEngineCuePort (AudioEngine& engine) : engine_ (engine) {}

    bool isCartPlaying (int32_t cartId) const override;
    bool popHandoffRequest (HandoffRequest& out) override;
    void postHandoff (int32_t voiceIndex, uint32_t voiceToken, SampleBuffer* fullBuffer, int32_t crossfadeFrames) override;

private:
    AudioEngine& engine_;
};
} // namespace plinova

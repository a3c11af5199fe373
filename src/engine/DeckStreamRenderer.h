#pragma once

#include "engine/LongAudioStreamInfo.h"
#include "engine/MultiChannelLagrangeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace plinova
{
class DecodedChunkCache;

// The audio side of a deck stream player: reads file frames from the chunk
// cache, resamples them with varispeed (or jog), ramps the gain and mixes into
// the deck bus pair. After a seek or an underrun it starts only once
// primeSeconds of the file from the position are cached, so that a reader
// that falls behind again at once (a busy machine) delays the start rather
// than breaking it up. The audio thread owns it; the message thread touches it
// only while the player's render is detached. Buffers are sized in prepare and
// attach; render never locks or allocates.
class DeckStreamRenderer
{
public:
    static constexpr double primeSeconds = 0.5;

    DeckStreamRenderer();

    // Device start: rate and block size; sizes the output block.
    void prepare (double deviceRate, int blockSize);
    // Binds a stream and its cache: position 0, not running, gain at target.
    void attach (const LongAudioStreamInfo& info, const DecodedChunkCache* cache);

    void render (juce::AudioBuffer<float>& bus, int left, int right, int frames) noexcept;

    // Control values handed over by the player at every block.
    void setTargetGain (float target) noexcept;
    void setTempo (float tempo) noexcept;
    void setJogMode (bool on) noexcept { jogMode_ = on; }
    void setJogTargetVelocity (float velocity) noexcept;

    // Message thread, while detached.
    void seek (int64_t frame) noexcept;
    void stop() noexcept { running_ = false; }

    uint64_t generation() const noexcept { return info_.token; }
    int64_t position() const noexcept { return position_; }
    bool running() const noexcept { return running_; }
    bool underrun() const noexcept { return underrun_; }
    // Some audio was mixed since the last attach or seek: an underrun now is
    // a dropout in a track that was sounding, not the wait for a new place.
    bool soundedSinceSeek() const noexcept { return sounded_; }
    bool attached() const noexcept { return cache_ != nullptr; }
    const LongAudioStreamInfo& info() const noexcept { return info_; }
    double deviceRate() const noexcept { return deviceRate_; }
    int blockSize() const noexcept { return blockSize_; }
    int rampFrames() const noexcept { return rampFrames_; }
    float currentGain() const noexcept { return currentGain_; }
    int inputCapacity() const noexcept { return input_.getNumSamples(); }

private:
    bool canRender (const juce::AudioBuffer<float>& bus, int left, int right, int frames) const noexcept;
    void renderJog (juce::AudioBuffer<float>& bus, int left, int right, int frames) noexcept;
    // Clears the input block from `read` to `fill`, resamples n frames, ramps
    // and mixes them; answers the input frames consumed (0: underrun).
    int resampleAndMix (juce::AudioBuffer<float>& bus, int left, int right, int n, double speed, int read, int fill) noexcept;
    void applyGainRamp (int n) noexcept;
    void mixInto (juce::AudioBuffer<float>& bus, int left, int right, int n) const noexcept;
    void sizeInputBlock();

    LongAudioStreamInfo info_ { 0, 48000.0, 0, 2 };
    const DecodedChunkCache* cache_ = nullptr;
    double deviceRate_ = 0.0;
    int blockSize_ = 0;
    juce::AudioBuffer<float> input_;
    juce::AudioBuffer<float> output_;
    MultiChannelLagrangeResampler resampler_;
    int64_t position_ = 0;
    bool running_ = false;
    bool underrun_ = false;
    bool sounded_ = false;
    bool primed_ = false;    // primeFrames_ were cached since the last seek or underrun
    int64_t primeFrames_ = 0;
    float currentGain_ = 1.0f;
    float targetGain_ = 1.0f;
    float gainStep_ = 0.0f;
    int rampFrames_ = 480;
    float tempo_ = 1.0f;
    bool jogMode_ = false;
    bool previousJogMode_ = false;
    float jogTargetVelocity_ = 0.0f;
    float jogVelocity_ = 0.0f;
    float jogDirection_ = 0.0f;
};
} // namespace plinova

/*
 * Renders one block of a file into two bus channels: a read from the chunk cache into input_, a
 * resample into output_, a gain ramp, then a mix that adds to the bus. The stream comes from
 * attach, the device rate and output size from prepare, and only a seek turns running_ on, so
 * blocks stay silent until all three have been called. When frames are missing, normal play holds
 * its position, while jog moves on without them. position_ counts file frames and stays between 0
 * and the file's length.
 */
#include "engine/DeckStreamRenderer.h"

#include "engine/DecodedChunkCache.h"
#include "engine/UsableGain.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
DeckStreamRenderer::DeckStreamRenderer()
{
    input_.setSize (2, 1);
    output_.setSize (2, 0);
}

void DeckStreamRenderer::prepare (double deviceRate, int blockSize)
{
    deviceRate_ = deviceRate;
    blockSize_ = std::max (0, blockSize);
    output_.setSize (2, blockSize_);
    output_.clear();
    // Ten milliseconds, 480 frames at 48 kHz. The floor of 1 is needed because the gain step and
    // the jog slew both divide by this.
    rampFrames_ = std::max (1, (int) (deviceRate_ * 0.01));
    if (cache_ != nullptr)
        sizeInputBlock();
}

void DeckStreamRenderer::sizeInputBlock()
{
    const double ratio = deviceRate_ > 0.0 && info_.sampleRate > 0.0 ? info_.sampleRate / deviceRate_ : 1.0;
    // Sized for the fastest jog, 100 times normal speed, with room for the 16 extra frames the
    // render paths ask for. A 512-frame block at equal file and device rates gives 51200 + 17 =
    // 51217 frames.
    const double frames = std::ceil ((double) blockSize_ * std::max (ratio * 100.0, 1.0)) + 17.0;
    input_.setSize (2, std::max (1, (int) frames));
    input_.clear();
}

void DeckStreamRenderer::attach (const LongAudioStreamInfo& info, const DecodedChunkCache* cache)
{
    info_ = info;
    cache_ = cache;
    if (cache_ != nullptr)
        sizeInputBlock();
    position_ = 0;
    running_ = false;
    underrun_ = false;
    sounded_ = false;
    primed_ = false;
    primeFrames_ = info_.sampleRate > 0.0 ? (int64_t) std::ceil (info_.sampleRate * primeSeconds) : 0;
    // The new stream starts at the target gain at once; a ramp still under way for the stream
    // before is dropped.
    currentGain_ = targetGain_;
    gainStep_ = 0.0f;
    resampler_.setChannelCount (info_.channels);
    resampler_.reset();
}

void DeckStreamRenderer::setTargetGain (float target) noexcept
{
    target = usableGain (target);
    // The same target arrives block after block, so the step is worked out only on a change;
    // redoing it each time would stretch the ramp. A change during a ramp starts from the gain
    // reached so far, without a jump.
    if (target != targetGain_)
    {
        targetGain_ = target;
        gainStep_ = (targetGain_ - currentGain_) / (float) rampFrames_;
    }
}

void DeckStreamRenderer::setTempo (float tempo) noexcept
{
    // The finite check comes first because clamp lets a NaN through. A rejected value leaves the
    // last tempo in force.
    if (std::isfinite (tempo))
        tempo_ = std::clamp (tempo, 0.25f, 1.25f);
}

void DeckStreamRenderer::setJogTargetVelocity (float velocity) noexcept
{
    if (std::isfinite (velocity))
        jogTargetVelocity_ = std::clamp (velocity, -100.0f, 100.0f);
}

void DeckStreamRenderer::seek (int64_t frame) noexcept
{
    underrun_ = false;
    sounded_ = false;
    primed_ = false;
    if (cache_ == nullptr)
    {
        position_ = 0;
        running_ = false;
        return;
    }
    // A seek to the end or past it lands on totalFrames and does not run; a negative frame starts
    // at 0.
    position_ = std::clamp<int64_t> (frame, 0, info_.totalFrames);
    running_ = position_ < info_.totalFrames;
    resampler_.reset();
}

bool DeckStreamRenderer::canRender (const juce::AudioBuffer<float>& bus, int left, int right, int frames) const noexcept
{
    const int channels = bus.getNumChannels();
    return frames > 0 && running_ && cache_ != nullptr && info_.totalFrames > 0 && info_.channels > 0 && left >= 0
           && left < channels && right >= 0 && right < channels && deviceRate_ > 0.0 && info_.sampleRate > 0.0;
}

void DeckStreamRenderer::render (juce::AudioBuffer<float>& bus, int left, int right, int frames) noexcept
{
    // Switching either way starts jog from rest and clears the resampler, whose history belongs to
    // the other way of reading.
    if (jogMode_ != previousJogMode_)
    {
        jogVelocity_ = 0.0f;
        jogDirection_ = 0.0f;
        previousJogMode_ = jogMode_;
        resampler_.reset();
    }
    if (jogMode_)
    {
        renderJog (bus, left, right, frames);
        return;
    }
    if (! canRender (bus, left, right, frames))
        return;

    const int64_t total = info_.totalFrames;
    if (position_ >= total)
    {
        position_ = total;
        running_ = false;
        underrun_ = false;
        return;
    }
    const double speed = info_.sampleRate / deviceRate_ * (double) tempo_;
    if (! std::isfinite (speed) || speed <= 0.0)
        return;

    const int n = std::min ({ blockSize_, bus.getNumSamples(), frames, output_.getNumSamples() });
    if (n <= 0)
        return;
    // A 44.1 kHz file on a 48 kHz device at tempo 1 has speed 0.91875, so 512 output frames ask
    // for 471 + 16 = 487 input frames. Near the file's end k is smaller.
    const int needed = (int) std::min<double> (std::ceil ((double) n * speed) + 16.0, (double) input_.getNumSamples());
    const int k = (int) std::min<int64_t> (needed, total - position_);
    // The cache cuts the range at the file's end, so a start within the last half second waits
    // only for the frames that remain.
    if (! primed_ && ! cache_->holds (info_.token, position_, std::max<int64_t> (primeFrames_, k)))
    {
        underrun_ = true;
        return;
    }
    // This can fail even right after holds succeeded, since a slot may be rewritten in between.
    // Dropping primed_ makes the restart wait for the full prime window again.
    if (! cache_->read (info_.token, position_, k, input_, 0).complete)
    {
        underrun_ = true;
        primed_ = false;
        return;
    }
    primed_ = true;
    const int consumed = resampleAndMix (bus, left, right, n, speed, k, needed);
    if (consumed <= 0)
        return;
    underrun_ = false;
    // The frames consumed may reach into the zeros after the last file frame, hence the cap.
    position_ += std::min<int64_t> (consumed, total - position_);
    if (position_ >= total)
    {
        position_ = total;
        running_ = false;
    }
}

void DeckStreamRenderer::renderJog (juce::AudioBuffer<float>& bus, int left, int right, int frames) noexcept
{
    if (! canRender (bus, left, right, frames))
        return;
    const int n = std::min ({ blockSize_, bus.getNumSamples(), frames, output_.getNumSamples() });
    if (n <= 0)
        return;

    // The full span from -100 to 100 takes rampFrames_ device frames: with a ramp of 480, a
    // 48-frame block changes the velocity by at most 20.
    const float maxStep = 200.0f * (float) n / (float) rampFrames_;
    jogVelocity_ += std::clamp (jogTargetVelocity_ - jogVelocity_, -maxStep, maxStep);
    if (std::abs (jogVelocity_) < 0.01f)
    {
        // A reversal passes through this silent band with its target still far off; the velocity
        // is then kept so that the slew carries on.
        if (std::abs (jogTargetVelocity_) < 0.01f)
            jogVelocity_ = 0.0f;
        underrun_ = false;
        return;
    }
    const float direction = jogVelocity_ > 0.0f ? 1.0f : -1.0f;
    if (direction != jogDirection_)
        resampler_.reset();
    jogDirection_ = direction;

    const double speed = (double) std::abs (jogVelocity_) * info_.sampleRate / deviceRate_;
    if (! std::isfinite (speed) || speed <= 0.0)
        return;
    const int64_t total = info_.totalFrames;
    const int64_t needed = (int64_t) std::ceil ((double) n * speed);
    const int64_t available = direction > 0.0f ? total - position_ : position_;
    const int k = (int) std::min ({ available, needed + 16, (int64_t) input_.getNumSamples() });
    const auto moveBy = [this, direction, total] (int64_t frames)
    { position_ = std::clamp<int64_t> (position_ + (direction > 0.0f ? frames : -frames), 0, total); };
    // Already at the edge jog moves towards. running_ stays on, so jogging the other way still
    // works.
    if (k <= 0)
    {
        underrun_ = false;
        return;
    }
    const int64_t start = direction > 0.0f ? position_ : position_ - k;
    if (! cache_->read (info_.token, start, k, input_, 0).complete)
    {
        moveBy (std::min (available, needed));
        underrun_ = true;
        return;
    }
    // Backwards, the k frames before the position are read in file order and then flipped, so the
    // first input sample is frame position_ - 1.
    if (direction < 0.0f)
        for (int ch = 0; ch < info_.channels && ch < input_.getNumChannels(); ++ch)
        {
            auto* data = input_.getWritePointer (ch);
            std::reverse (data, data + k);
        }
    const int consumed = resampleAndMix (bus, left, right, n, speed, k, (int) std::min<int64_t> (needed + 16, input_.getNumSamples()));
    if (consumed <= 0)
        return;
    moveBy (std::min<int64_t> (available, consumed));
    underrun_ = false;
}

int DeckStreamRenderer::resampleAndMix (juce::AudioBuffer<float>& bus, int left, int right, int n, double speed, int read,
                                        int fill) noexcept
{
    // Clears what earlier blocks left behind the frames read, which would otherwise sound at the
    // file's edges.
    if (fill > read)
        for (int ch = 0; ch < input_.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (input_.getWritePointer (ch, read), fill - read);
    const int consumed = resampler_.process (speed, input_, output_, n);
    if (consumed <= 0)
    {
        underrun_ = true;
        return 0;
    }
    applyGainRamp (n);
    mixInto (bus, left, right, n);
    sounded_ = true;
    return consumed;
}

void DeckStreamRenderer::applyGainRamp (int n) noexcept
{
    if (gainStep_ == 0.0f && currentGain_ == 1.0f)
        return;
    auto* l = output_.getWritePointer (0);
    auto* r = output_.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        if (gainStep_ != 0.0f)
        {
            currentGain_ += gainStep_;
            // The step is per sample, so a ramp may span several blocks. Snapping to the target
            // absorbs rounding and ends the ramp.
            if ((gainStep_ > 0.0f && currentGain_ >= targetGain_) || (gainStep_ < 0.0f && currentGain_ <= targetGain_))
            {
                currentGain_ = targetGain_;
                gainStep_ = 0.0f;
            }
        }
        l[i] *= currentGain_;
        r[i] *= currentGain_;
    }
}

void DeckStreamRenderer::mixInto (juce::AudioBuffer<float>& bus, int left, int right, int n) const noexcept
{
    // A mono file feeds its one channel to both sides.
    const int rightSource = info_.channels > 1 && output_.getNumChannels() > 1 ? 1 : 0;
    juce::FloatVectorOperations::add (bus.getWritePointer (left), output_.getReadPointer (0), n);
    juce::FloatVectorOperations::add (bus.getWritePointer (right), output_.getReadPointer (rightSource), n);
}
} // namespace plinova

#include "platform/VirtualAudioCapture.h"

#include "platform/VirtualAudioCaptureFile.h"

#include <algorithm>

namespace plinova
{
void VirtualAudioCapture::prepare (int numChannels, int capacityFrames, Mode mode)
{
    numChannels_ = std::max (0, numChannels);
    capacity_ = std::max (0, capacityFrames);
    mode_ = mode;
    // A fresh allocation: nothing is read before it is written (only the
    // frames held are ever read), so the storage is not filled here either.
    storage_.setSize (std::max (1, numChannels_), std::max (1, capacity_), false, false, false);
    clear();
}

void VirtualAudioCapture::clear() noexcept
{
    // Only the frames written since are read back, so the samples stay as
    // they are: filling a capture of minutes would touch every page of it.
    totalFrames_.store (0, std::memory_order_release);
}

int VirtualAudioCapture::getNumFramesHeld() const noexcept
{
    return (int) std::min<std::int64_t> (totalFrames_.load (std::memory_order_acquire), capacity_);
}

void VirtualAudioCapture::write (const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    if (fileTap_ != nullptr)
        fileTap_->write (channels, numChannels, numFrames);

    const auto total = totalFrames_.load (std::memory_order_relaxed);

    if (capacity_ > 0 && numChannels_ > 0)
    {
        // Source frames [srcStart, numFrames) go to ring/linear positions from destStart on.
        int srcStart = 0;
        std::int64_t destFrame = total;

        if (mode_ == Mode::firstFrames)
        {
            const auto room = std::max<std::int64_t> (0, capacity_ - total);
            const auto count = (int) std::min<std::int64_t> (room, numFrames);

            for (int ch = 0; ch < numChannels_ && count > 0; ++ch)
            {
                auto* dest = storage_.getWritePointer (ch) + total;
                const auto* src = ch < numChannels ? channels[ch] : nullptr;
                if (src != nullptr)
                    std::copy (src, src + count, dest);
                else
                    std::fill (dest, dest + count, 0.0f);
            }
        }
        else
        {
            // Only the last `capacity_` frames of a block larger than the ring matter.
            if (numFrames > capacity_)
            {
                srcStart = numFrames - capacity_;
                destFrame = total + srcStart;
            }

            for (int ch = 0; ch < numChannels_; ++ch)
            {
                auto* ring = storage_.getWritePointer (ch);
                const auto* src = ch < numChannels ? channels[ch] : nullptr;
                int done = srcStart;
                auto pos = (int) (destFrame % capacity_);

                while (done < numFrames)
                {
                    const auto run = std::min (numFrames - done, capacity_ - pos);
                    if (src != nullptr)
                        std::copy (src + done, src + done + run, ring + pos);
                    else
                        std::fill (ring + pos, ring + pos + run, 0.0f);
                    done += run;
                    pos = 0;
                }
            }
        }
    }

    totalFrames_.store (total + numFrames, std::memory_order_release);
}

juce::AudioBuffer<float> VirtualAudioCapture::read() const
{
    const auto total = totalFrames_.load (std::memory_order_acquire);
    const auto held = (int) std::min<std::int64_t> (total, capacity_);

    juce::AudioBuffer<float> result (numChannels_, held);

    if (held == 0)
        return result;

    // Copied from the channels' samples alone: copying buffer to buffer would
    // read the storage's "is clear" flag, which the writer sets on every block.
    if (mode_ == Mode::firstFrames || total <= capacity_)
    {
        for (int ch = 0; ch < numChannels_; ++ch)
            result.copyFrom (ch, 0, storage_.getReadPointer (ch), held);
        return result;
    }

    // The ring is full: the oldest frame sits where the next write would go.
    const auto oldest = (int) (total % capacity_);
    const auto firstRun = capacity_ - oldest;
    for (int ch = 0; ch < numChannels_; ++ch)
    {
        result.copyFrom (ch, 0, storage_.getReadPointer (ch, oldest), firstRun);
        if (oldest > 0)
            result.copyFrom (ch, firstRun, storage_.getReadPointer (ch), oldest);
    }
    return result;
}
} // namespace plinova

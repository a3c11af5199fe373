#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace plinova
{
class VirtualAudioCaptureFile;

// What a virtual output device received from its callback, kept in memory that
// is allocated before the device starts. Channel i of the capture is device
// output channel i (inactive channels stay silent).
//
// One writer (the device's callback thread) and readers that look after the
// writer has stopped; in FirstFrames mode the frames already kept may also be
// read while the device runs, because the kept count is published with release
// order and those frames never change again.
class VirtualAudioCapture
{
public:
    enum class Mode
    {
        firstFrames,  // keep the first `capacity` frames, drop the rest
        latestFrames  // keep the most recent `capacity` frames (a ring)
    };

    VirtualAudioCapture() = default;

    // Allocates and clears the capture. Not to be called while a device writes.
    void prepare (int numChannels, int capacityFrames, Mode mode);

    // Forgets what was kept; keeps the allocation. Not while a device writes.
    void clear() noexcept;

    // Device thread: appends one block. `channels` holds `numChannels` pointers
    // (null entries are taken as silence). Never allocates or locks.
    void write (const float* const* channels, int numChannels, int numFrames) noexcept;

    // The kept frames in time order, one buffer channel per capture channel.
    juce::AudioBuffer<float> read() const;

    int getNumChannels() const noexcept { return numChannels_; }
    int getCapacity() const noexcept { return capacity_; }
    Mode getMode() const noexcept { return mode_; }

    // Every block written from now on also streams into this file (null: none).
    // Set before a device writes, like prepare; kept across prepare and clear.
    void setFileTap (std::shared_ptr<VirtualAudioCaptureFile> tap) { fileTap_ = std::move (tap); }
    VirtualAudioCaptureFile* getFileTap() const noexcept { return fileTap_.get(); }

    // Frames kept (at most the capacity).
    int getNumFramesHeld() const noexcept;

    // Every frame the device wrote since `prepare` or `clear`, kept or not.
    std::int64_t getTotalFramesWritten() const noexcept { return totalFrames_.load (std::memory_order_acquire); }

private:
    juce::AudioBuffer<float> storage_;
    int numChannels_ = 0;
    int capacity_ = 0;
    Mode mode_ = Mode::firstFrames;
    std::atomic<std::int64_t> totalFrames_ { 0 };
    std::shared_ptr<VirtualAudioCaptureFile> fileTap_;

    JUCE_DECLARE_NON_COPYABLE (VirtualAudioCapture)
};
} // namespace plinova

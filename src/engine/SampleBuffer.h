#pragma once

#include "engine/WholeDecodeLimit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace plinova
{
// The four level figures of a decoded buffer.
struct BufferLevels
{
    float peakDb = 0.0f;
    float rmsDb = 0.0f;
    float lufsDb = 0.0f;
    float truePeakDb = 0.0f;
};

// The decoded audio of one cart: a whole cue (a full buffer) or only its first
// seconds (a hot-start head). Owned by one owner at a time (decoder, worker
// result, sample cache, retired list, reaper); engine voices hold plain
// pointers and announce their use only through activeVoices, and the disk
// cache's writer, which writes the installed buffer itself, through
// writerHolds. A buffer is never freed while either is above zero.
//
// Everything but the two counts is written before the buffer is installed in
// the cache and read-only after.
struct SampleBuffer
{
    // The bytes a whole decode reserved for `audio`, given back when the
    // buffer is freed, after the audio (empty for a head).
    WholeDecodeLimit::Reservation reservation;
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    double lengthSeconds = 0.0;
    double sourceLengthSeconds = 0.0;
    juce::File sourceFile;
    std::vector<float> peakMin;
    std::vector<float> peakMax;
    float peakDb = 0.0f;
    float rmsDb = 0.0f;
    float lufsDb = 0.0f;
    float truePeakDb = 0.0f;
    juce::String cacheKey;
    juce::String title;
    juce::String artist;
    double bpm = 0.0;
    std::atomic<int32_t> activeVoices { 0 };
    // Disk-cache writes of this buffer queued or running (SampleCache's disk
    // writer): each reads the samples until its files are written.
    std::atomic<int32_t> writerHolds { 0 };
    bool isHead = false;
    int32_t headFrames = 0;
    int64_t headStartFrame = 0;
    // A head that reaches the cue's end (its trim end or the file's end): it
    // is the whole cue, and no stream follows it.
    bool headIsWholeCue = false;
    std::vector<float> detailMin;
    std::vector<float> detailMax;
    int32_t detailBinFrames = 0;

    SampleBuffer() = default;
    SampleBuffer (const SampleBuffer&) = delete;
    SampleBuffer& operator= (const SampleBuffer&) = delete;

    // Bytes of the float samples only (channels x frames x 4): the figure every
    // budget check, statistic and the disk writer uses.
    int64_t sizeBytes() const noexcept
    {
        return (int64_t) audio.getNumChannels() * (int64_t) audio.getNumSamples() * (int64_t) sizeof (float);
    }

    BufferLevels levels() const noexcept { return { peakDb, rmsDb, lufsDb, truePeakDb }; }

    // Whether a voice plays the buffer or a disk-cache write reads it: it may
    // then not be freed.
    bool isHeld() const noexcept
    {
        return activeVoices.load (std::memory_order_acquire) != 0 || writerHolds.load (std::memory_order_acquire) != 0;
    }

    // Measures the buffer at its own rate and stores the four level fields.
    void measureLevels();

    // Measures any buffer at the given rate without storing anything.
    static BufferLevels measureLevels (const juce::AudioBuffer<float>& buffer, double rate);
};
} // namespace plinova

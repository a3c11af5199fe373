#pragma once

#include "engine/LongAudioStreamInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace juce
{
class File;
}

namespace plinova
{
// What one decode call answers. `samples` holds exactly frameCount stereo
// frames starting at file frame startFrame; it is empty when ok is false.
struct DecodedChunk
{
    bool ok = false;
    LongAudioStreamInfo info;
    int32_t sourceChannels = 0; // channels of the file itself
    juce::AudioBuffer<float> samples;
    int64_t startFrame = 0;
    int64_t frameCount = 0;
    juce::String errorText;
};
} // namespace plinova

namespace plinova::stream
{
// One audio file opened once, with its exact length, decoding any frame range
// into stereo float blocks. Belongs to the thread that opened it.
class LongAudioStreamDecodeSession
{
public:
    virtual ~LongAudioStreamDecodeSession() = default;

    // Clamped to the file: never reads outside it, never answers more frames
    // than asked and fewer only at its end.
    virtual DecodedChunk decode (int64_t startFrame, int32_t frameCount) = 0;
};

// A session over the file, or null when the file does not exist, no program
// format reads it or its exact length is not above 0.
std::unique_ptr<LongAudioStreamDecodeSession> openLongAudioStreamDecodeSession (const juce::File& file, uint64_t token);
} // namespace plinova::stream

#pragma once

#include <cstdint>

namespace plinova::host
{
// One open audio source, used by one thread at a time.
class IAudioFileReader
{
public:
    virtual ~IAudioFileReader() = default;
    // Must be above 0 for the reader to be used.
    virtual double sampleRate() = 0;
    virtual int32_t numChannels() = 0;
    // Length of the source in its own frames.
    virtual int64_t lengthFrames() = 0;
    // Interleaved at the source's channel count; fewer frames than asked only
    // at the end of the source; -1 on error.
    virtual int64_t read (float* destination, int64_t startFrame, int64_t frames) = 0;
};
} // namespace plinova::host

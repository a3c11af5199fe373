/*
 * Measures audio levels through measureBufferLevels, either into a SampleBuffer's own fields or as
 * a returned value for audio that has no SampleBuffer around it.
 */
#include "residency/SampleBuffer.h"

#include "residency/CueDecoder.h"

namespace plinova
{
void SampleBuffer::measureLevels()
{
    const auto measured = measureBufferLevels (audio, sampleRate);
    peakDb = measured.peakDb;
    rmsDb = measured.rmsDb;
    lufsDb = measured.lufsDb;
    truePeakDb = measured.truePeakDb;
}

BufferLevels SampleBuffer::measureLevels (const juce::AudioBuffer<float>& buffer, double rate)
{
    return measureBufferLevels (buffer, rate);
}
} // namespace plinova

/*
 * Fills a buffer's four level fields from one LoudnessMeter measurement of its samples, or
 * measures a given buffer and only returns the figures.
 */
#include "engine/SampleBuffer.h"

#include "engine/LoudnessMeter.h"

namespace plinova
{
void SampleBuffer::measureLevels()
{
    const auto measured = LoudnessMeter::measure (audio, sampleRate);
    peakDb = measured.peakDb;
    rmsDb = measured.rmsDb;
    lufsDb = measured.lufsDb;
    truePeakDb = measured.truePeakDb;
}

BufferLevels SampleBuffer::measureLevels (const juce::AudioBuffer<float>& buffer, double rate)
{
    return LoudnessMeter::measure (buffer, rate);
}
} // namespace plinova

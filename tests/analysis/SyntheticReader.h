/*
 * Supplies audio to code that takes a JUCE reader without a file behind it, computing each sample
 * on request, so long sources need no storage and a read error can be placed at a chosen frame.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plinova::test
{
// A reader whose samples come from a function of (channel, frame); reads that
// touch frames at or past failFrom fail.
class SyntheticReader : public juce::AudioFormatReader
{
public:
    using Signal = std::function<float (int channel, int64_t frame)>;

    SyntheticReader (double rate, int channels, int64_t frames, Signal signal, int64_t failFrom = -1)
        : juce::AudioFormatReader (nullptr, "synthetic"), signal_ (std::move (signal)), failFrom_ (failFrom)
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // With failFrom 100, ten frames from 90 still succeed and eleven fail, before anything is
        // written. A negative value turns this off.
        if (failFrom_ >= 0 && startSampleInFile + numSamples > failFrom_)
            return false;
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (dest[ch] == nullptr)
                continue;
            // JUCE passes int pointers even for float data; usesFloatingPointData, set above,
            // tells it that the slots hold floats.
            auto* out = reinterpret_cast<float*> (dest[ch]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const int64_t frame = startSampleInFile + i;
                out[i] = ch < (int) numChannels && frame < lengthInSamples ? signal_ (ch, frame) : 0.0f;
            }
        }
        return true;
    }

private:
    Signal signal_;
    int64_t failFrom_;
};
} // namespace plinova::test

/*
 * Passes each read to a wrapped reader, then checks the float samples left in the caller's
 * buffers, channel by channel. Format fields are copied once at construction, but the length is
 * copied again after each read.
 */
#include "engine/FiniteSampleReader.h"

#include "engine/BrokenSamples.h"

#include <algorithm>

namespace plinova
{
// The base class is initialised before the members, so the format name is fetched before source is
// moved from; source must not be null.
FiniteSampleReader::FiniteSampleReader (std::unique_ptr<juce::AudioFormatReader> source, const juce::File& file)
    : juce::AudioFormatReader (nullptr, source->getFormatName()), source_ (std::move (source)), file_ (file)
{
    sampleRate = source_->sampleRate;
    bitsPerSample = source_->bitsPerSample;
    lengthInSamples = source_->lengthInSamples;
    numChannels = source_->numChannels;
    usesFloatingPointData = source_->usesFloatingPointData;
    metadataValues = source_->metadataValues;
}

FiniteSampleReader::~FiniteSampleReader() = default;

juce::AudioChannelSet FiniteSampleReader::getChannelLayout()
{
    return source_->getChannelLayout();
}

bool FiniteSampleReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    const bool ok = source_->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    lengthInSamples = source_->lengthInSamples;
    if (! usesFloatingPointData || numSamples < 1)
        return ok;

    int64_t firstFrame = -1;
    int64_t silenced = 0;
    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destChannels[ch] == nullptr)
            continue;
        // JUCE's int buffers hold 32-bit float bits here, so the offset counts samples either way.
        auto* samples = reinterpret_cast<float*> (destChannels[ch] + startOffsetInDestBuffer);
        if (! hasBrokenSamples (samples, numSamples, kMaxDecodedSampleMagnitude))
            continue;
        // The position must be found before the silencing below overwrites it.
        for (int i = 0; i < numSamples; ++i)
        {
            if (hasBrokenSamples (samples + i, 1, kMaxDecodedSampleMagnitude))
            {
                // Keeps the earliest frame across channels: reading from 1000, offsets 5 and then
                // 2 give 1002.
                firstFrame = firstFrame < 0 ? startSampleInFile + i : std::min<int64_t> (firstFrame, startSampleInFile + i);
                break;
            }
        }
        silenced += silenceBrokenSamples (samples, numSamples, kMaxDecodedSampleMagnitude);
    }

    if (silenced > 0)
    {
        // Tested before the total grows, so later reads don't log again.
        if (silenced_ == 0)
            juce::Logger::writeToLog ("[decode] broken samples made silent: " + file_.getFullPathName()
                                      + " (not finite or beyond +60 dBFS, first at frame " + juce::String (firstFrame) + ")");
        silenced_ += silenced;
    }
    return ok;
}
} // namespace plinova

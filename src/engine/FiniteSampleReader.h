#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
// Wraps a reader of float samples (a float WAV or AIFF, MP3, Ogg Vorbis,
// AAC) so that what it delivers is always audio: a sample that is NaN,
// infinite or beyond +60 dBFS (kMaxDecodedSampleMagnitude) comes out as
// silence. The first such sample a reader meets is noted in the log, once
// per reader:
// "[decode] broken samples made silent: <path> (not finite or beyond +60 dBFS, first at frame N)".
//
// Everything else is the wrapped reader's: format name, rate, channels,
// sample size, metadata, channel layout, and its length, which follows the
// wrapped reader's when that lowers it at the real end of its stream.
class FiniteSampleReader : public juce::AudioFormatReader
{
public:
    FiniteSampleReader (std::unique_ptr<juce::AudioFormatReader> source, const juce::File& file);
    ~FiniteSampleReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override;

    // The reader whose samples this one checks.
    const juce::AudioFormatReader& source() const noexcept { return *source_; }

    // Broken samples silenced so far.
    int64_t silencedSamples() const noexcept { return silenced_; }

private:
    std::unique_ptr<juce::AudioFormatReader> source_;
    juce::File file_;
    int64_t silenced_ = 0;

    JUCE_DECLARE_NON_COPYABLE (FiniteSampleReader)
};
} // namespace plinova

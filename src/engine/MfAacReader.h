#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
class FfmpegAudioSource;

// Reader of AAC/M4A/M4B audio, decoding through the platform's audio source
// reader (FfmpegAudioSource). Delivers 32-bit float frames at the file's own
// rate and channel count; the length is the container's duration. Reads that
// do not follow on from the last decoded block seek, exact to the frame.
//
// A reader that failed to set up keeps sampleRate 0 (the format then refuses
// the file). Used by one thread at a time; it may be destroyed on another
// thread than the one that built it.
class MfAacReader : public juce::AudioFormatReader
{
public:
    explicit MfAacReader (juce::InputStream* input);
    ~MfAacReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    bool configureOutputType();
    bool readOutputFormat();
    bool readNextBlock (int64_t wantedFrame, bool seeked, int64_t wantedCount);

    std::unique_ptr<FfmpegAudioSource> sourceReader_;
    juce::MemoryBlock blockBuffer_;
    int64_t blockStart_ = 0;
    int64_t blockEnd_ = 0;
    int32_t bytesPerFrame_ = 0;
    bool floatOutput_ = true;

    JUCE_DECLARE_NON_COPYABLE (MfAacReader)
};
} // namespace plinova

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// AAC audio in MP4 containers and ADTS streams (".m4a", ".aac", ".m4b").
// Decodes only; it writes nothing. Registered after JUCE's basic formats in
// every format manager of the program (registerProgramAudioFormats).
class MediaFoundationAudioFormat : public juce::AudioFormat
{
public:
    static constexpr const char* formatName = "AAC/M4A (Media Foundation)";

    MediaFoundationAudioFormat();
    ~MediaFoundationAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;
};
} // namespace plinova

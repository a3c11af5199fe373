/*
 * Offers AAC decoding to JUCE: each stream is handed to an MfAacReader, which does the decoding,
 * and writing is refused.
 */
#include "engine/MediaFoundationAudioFormat.h"

#include "engine/MfAacReader.h"

#include <memory>

namespace plinova
{
MediaFoundationAudioFormat::MediaFoundationAudioFormat()
    : juce::AudioFormat (formatName, juce::StringArray { ".m4a", ".aac", ".m4b" })
{
}

MediaFoundationAudioFormat::~MediaFoundationAudioFormat() = default;

// Empty, as there is no writer to choose a rate for; a reader takes its rate from the file.
juce::Array<int> MediaFoundationAudioFormat::getPossibleSampleRates() { return {}; }
juce::Array<int> MediaFoundationAudioFormat::getPossibleBitDepths() { return {}; }
bool MediaFoundationAudioFormat::canDoStereo() { return true; }
bool MediaFoundationAudioFormat::canDoMono() { return true; }
bool MediaFoundationAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* MediaFoundationAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                      bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<MfAacReader> (sourceStream);
    // A failed setup, a null stream included, shows only as a sampleRate of 0.
    if (reader->sampleRate > 0.0)
        return reader.release();

    // The reader's base class deletes `input` when `reader` goes out of scope below, so it must be
    // detached first.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream

    return nullptr;
}

juce::AudioFormatWriter* MediaFoundationAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                                      const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace plinova

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova::stream
{
// One decoded block of a long file, always two channels (a mono file's
// channel in both).
struct DecodedBlock
{
    bool ok = false;
    double sampleRate = 0.0;
    int64_t totalFrames = 0;
    int channels = 2;
    int frames = 0;            // delivered; 0 at or past the end
    bool silent = false;       // all silence; the channels are not filled
    juce::AudioBuffer<float> audio;
    juce::String error;
};

// A decode session over one file (the program's formats, exact length),
// decoding blocks anywhere in it. Used from one thread at a time.
class LongAudioStreamDecodeSession
{
public:
    LongAudioStreamDecodeSession (std::unique_ptr<juce::AudioFormatManager> formats,
                                  std::unique_ptr<juce::AudioFormatReader> reader, int64_t totalFrames, uint64_t token);

    // Decoding 1 frame at 0 probes rate, length and channels.
    DecodedBlock decode (int64_t startFrame, int frameCount);

    uint64_t token() const noexcept { return token_; }

private:
    std::unique_ptr<juce::AudioFormatManager> formats_;
    std::unique_ptr<juce::AudioFormatReader> reader_;
    int64_t totalFrames_ = 0;
    uint64_t token_ = 0;
};

// None when the file does not exist, no reader opens or its exact length is
// not above 0.
std::unique_ptr<LongAudioStreamDecodeSession> openLongAudioStreamDecodeSession (const juce::File& file, uint64_t sessionToken);
} // namespace plinova::stream

#pragma once

#include "engine/LongAudioStreamDecodeSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova::stream
{
// The decode session over the program's audio formats (JUCE's basic formats
// and the AAC/M4A format). Releases its reader before its format manager.
class RealLongAudioStreamSession final : public LongAudioStreamDecodeSession
{
public:
    RealLongAudioStreamSession (std::unique_ptr<juce::AudioFormatManager> formats,
                                std::unique_ptr<juce::AudioFormatReader> reader, LongAudioStreamInfo info);
    ~RealLongAudioStreamSession() override;

    DecodedChunk decode (int64_t startFrame, int32_t frameCount) override;

    const LongAudioStreamInfo& info() const noexcept { return info_; }
    int32_t sourceChannels() const noexcept { return sourceChannels_; }

private:
    std::unique_ptr<juce::AudioFormatManager> formats_;
    std::unique_ptr<juce::AudioFormatReader> reader_;
    int32_t sourceChannels_ = 0;
    // The reader's length when it was opened: one it lowers later is where
    // its audio ended.
    int64_t openedLength_ = 0;
    LongAudioStreamInfo info_;
};
} // namespace plinova::stream

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// JUCE's MP3 format, whose reader (ProgramMp3Reader) reads the Layer III
// frames the length probe counts, and reads any place of them as a read
// from the start reads it. JUCE's own reader seeks by a count of frames
// that takes an encoder information frame for audio, restarts its decoder
// one frame before the place whatever bit reservoir that frame draws on
// (a frame that draws on one then gives no samples at all, and every sample
// after it comes a frame early), and takes every frame for 1,152 samples.
//
// Frames the program's reader does not take (Layer I or II) and a stream
// that does not start at the file's start go to JUCE's own reader; a file
// of free-format frames, which FFmpeg's decoder cannot decode, opens no
// reader.
class ProgramMp3Format : public juce::MP3AudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
} // namespace plinova

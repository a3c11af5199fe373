#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// The program's MP3 format ("MP3 file", ".mp3"): its reader is the
// program's (ProgramMp3Reader), which reads the Layer III frames the length
// probe counts, and reads any place of them as a read from the start reads
// it. JUCE's own MP3 reader is never used: it seeks by a count of frames
// that takes an encoder information frame for audio, restarts its decoder
// one frame before the place whatever bit reservoir that frame draws on,
// takes every frame for 1,152 samples, and gives up on a file it cannot
// sync to early on after announcing a length it does not play.
//
// A file the program's reader does not open (no Layer III frame in it, a
// first frame cut short, free-format frames, which FFmpeg's decoder cannot
// decode), and a stream that does not start at the file's start, open no
// reader; createReaderForAudioFile says why (mp3Refusal). Reading only.
class ProgramMp3Format : public juce::AudioFormat
{
public:
    ProgramMp3Format();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace plinova

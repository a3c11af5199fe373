#pragma once

#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// JUCE's FLAC format, whose reader never decodes the whole file to learn
// its length. JUCE's reader does that in its constructor when the STREAMINFO
// total it reads is 0, as an encoder writing to a pipe leaves it (or when the
// 36-bit total is a multiple of 2^32, which its 32-bit copy makes 0): every
// reader of a two-hour streamed file then cost a decode of two hours.
//
// Here the length of such a file is found from its frames
// (flacStreamLength: its last frame, or a walk of every frame where the end
// does not bear the last frame out) and JUCE's reader is handed the file
// with that total in its STREAMINFO block, so it opens as for any file with
// a total. The decoder decodes the same frames to the same samples as
// before. The reader's length is that total in full (JUCE keeps only the
// low 32 bits of a total).
class ProgramFlacFormat : public juce::FlacAudioFormat
{
public:
    // As createReaderFor below with ReaderLengthCheck::walkWhenInDoubt.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // With ReaderLengthCheck::headerAndEnd a file whose length would take a
    // walk is not walked: its length is then a guess no greater than its
    // bytes could hold (flacStreamLength) and *lengthUnsure (when given) is
    // set. The stream must start at the file's start and know its length;
    // any other stream is handed to JUCE's reader as it is.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails,
                                              ReaderLengthCheck check,
                                              bool* lengthUnsure);

    // The stream a reader of this format reads its file from, given the
    // reader's input: the input itself, or the stream under the one that
    // shows the reader a total.
    static juce::InputStream* fileStreamOf (juce::InputStream* readerInput);
};
} // namespace plinova

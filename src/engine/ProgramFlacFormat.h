#pragma once

#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// JUCE's FLAC format, whose reader (ProgramFlacReader) never makes up audio
// the file's frames do not hold and never decodes the whole file to learn
// its length. JUCE's own reader makes up silence up to whatever length the
// STREAMINFO total says, and decodes the file whole in its constructor when
// that total is 0, as an encoder writing to a pipe leaves it (or when the
// 36-bit total is a multiple of 2^32, which its 32-bit copy makes 0): every
// reader of a two-hour streamed file then cost a decode of two hours.
//
// The reader's length is the STREAMINFO total in full; for a total of 0 it
// is the length the file's frames give (flacStreamLength: a walk of every
// frame, or where the reader may not walk and no whole walk was made before,
// or the walk ran out of its work, the most the file's bytes could hold,
// said to be unsure). Whatever that
// length, a read that reaches the end of the frames ends the reader's audio
// there. A reader of a file walked before reaches any place from the walk's
// places (FlacWalkCache).
class ProgramFlacFormat : public juce::FlacAudioFormat
{
public:
    // As createReaderFor below with ReaderLengthCheck::walkWhenInDoubt.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // Without ReaderLengthCheck::walkWhenInDoubt a file whose length would
    // take a walk is not walked: its length is then the most its bytes could
    // hold (flacStreamLength) and *lengthUnsure (when given) is set. The
    // stream must start at the file's start and know its length; any other
    // stream is handed to JUCE's own reader as it is.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails,
                                              ReaderLengthCheck check,
                                              bool* lengthUnsure);
};
} // namespace plinova

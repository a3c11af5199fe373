#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace plinova
{
// For a file that JUCE's WAV or AIFF reader reads (uncompressed samples): the
// most whole frames the file can hold, that is the bytes from the start of its
// sample data (the first "data" or "SSND" chunk; the start of the file when
// none is found) to the end of the file over the bytes per frame. A header
// may declare far more data than the file holds; the frames past its end
// would only be silence made up by the reader. -1 for any other reader.
// The file read is the reader's own open file where it has one
// (openReaderFile).
int64_t pcmFramesInFile (const juce::File& file, const juce::AudioFormatReader& reader);
} // namespace plinova

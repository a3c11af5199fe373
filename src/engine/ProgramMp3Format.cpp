/*
 * Opens an MP3 stream with the program's reader and settles who deletes the stream when that
 * fails.
 */
#include "engine/ProgramMp3Format.h"

#include "engine/ProgramMp3Reader.h"

#include <memory>

namespace plinova
{
ProgramMp3Format::ProgramMp3Format() : juce::AudioFormat ("MP3 file", ".mp3")
{
}

juce::AudioFormatReader* ProgramMp3Format::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    if (sourceStream->getPosition() == 0 && sourceStream->getTotalLength() > 0)
    {
        auto reader = std::make_unique<ProgramMp3Reader> (sourceStream);
        // The constructor has no return value, so a rate still at 0 marks a failed opening.
        // AudioFormatReader's destructor deletes its input, hence the null below.
        if (reader->sampleRate > 0.0)
            return reader.release();
        // The stream goes back to the caller, or with the reader.
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }
    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}
} // namespace plinova

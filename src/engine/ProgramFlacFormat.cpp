/*
 * Opens a FLAC stream for reading: the length is looked up first, then the stream is rewound and
 * given to a ProgramFlacReader, which owns it once opening succeeds and takes its places from a
 * known walk.
 */
#include "engine/ProgramFlacFormat.h"

#include "engine/FlacFileFrames.h"
#include "engine/ProgramFlacReader.h"

#include <memory>

namespace plinova
{
juce::AudioFormatReader* ProgramFlacFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    return createReaderFor (sourceStream, deleteStreamIfOpeningFails, ReaderLengthCheck::walkWhenInDoubt, nullptr);
}

juce::AudioFormatReader* ProgramFlacFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails,
                                                             ReaderLengthCheck check,
                                                             bool* lengthUnsure)
{
    if (lengthUnsure != nullptr)
        *lengthUnsure = false;
    if (sourceStream == nullptr)
        return nullptr;
    if (sourceStream->getPosition() != 0 || sourceStream->getTotalLength() <= 0)
        return FlacAudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);

    const auto length = flacStreamLength (*sourceStream, check == ReaderLengthCheck::walkWhenInDoubt);
    const auto walk = knownFlacWalk (*sourceStream);
    if (! sourceStream->setPosition (0))
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    auto reader = std::make_unique<ProgramFlacReader> (sourceStream);
    // The rate is still 0 when the decoder found no STREAMINFO block.
    if (! (reader->sampleRate > 0.0))
    {
        // A reader deletes its input when destroyed, so it lets go of the stream first: the caller
        // keeps it, or the flag deletes it once.
        reader->input = nullptr;
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    reader->useWalk (walk);
    // Where the STREAMINFO total is 0, the length the frames give.
    if (length.found && length.announced == 0)
    {
        // Reads at or past lengthInSamples give silence and endAt only lowers it, so left at 0 the
        // reader would play nothing.
        reader->lengthInSamples = length.frames;
        if (lengthUnsure != nullptr)
            *lengthUnsure = ! length.sure;
    }
    return reader.release();
}
} // namespace plinova

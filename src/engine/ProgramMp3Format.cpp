#include "engine/ProgramMp3Format.h"

#include "engine/ProgramMp3Reader.h"

#include <memory>

namespace plinova
{
juce::AudioFormatReader* ProgramMp3Format::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    if (sourceStream->getPosition() == 0 && sourceStream->getTotalLength() > 0)
    {
        auto reader = std::make_unique<ProgramMp3Reader> (sourceStream);
        if (reader->sampleRate > 0.0)
            return reader.release();
        const bool freeFormat = reader->foundFreeFormat();
        reader->input = nullptr;
        reader.reset();
        // Free-format frames are refused (mp3Refusal says why), not handed
        // to a reader that would make noise of them.
        if (freeFormat || ! sourceStream->setPosition (0))
        {
            if (deleteStreamIfOpeningFails)
                delete sourceStream;
            return nullptr;
        }
    }
    return MP3AudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);
}
} // namespace plinova

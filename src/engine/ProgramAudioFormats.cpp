#include "engine/ProgramAudioFormats.h"

#include "engine/MediaFoundationAudioFormat.h"
#include "platform/RegularFile.h"

namespace plinova
{
void registerProgramAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
    manager.registerFormat (new MediaFoundationAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatManager> makeProgramAudioFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    registerProgramAudioFormats (*manager);
    return manager;
}

std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   juce::String* failureReason)
{
    if (const auto problem = checkAudioFileReadable (file); problem.isNotEmpty())
    {
        if (failureReason != nullptr)
            *failureReason = problem;
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr && failureReason != nullptr)
        *failureReason = "no reader for this audio file: " + file.getFullPathName();
    return reader;
}
} // namespace plinova

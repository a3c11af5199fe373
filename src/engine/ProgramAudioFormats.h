#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace plinova
{
// Registers the audio formats the program reads, in the program's order:
// JUCE's basic formats (WAV first, the default; AIFF, FLAC, Ogg Vorbis, MP3),
// then one MediaFoundationAudioFormat for AAC/M4A/M4B (not the default).
// Every audio format manager of the program is set up through this.
void registerProgramAudioFormats (juce::AudioFormatManager& manager);

// A format manager set up by registerProgramAudioFormats.
std::unique_ptr<juce::AudioFormatManager> makeProgramAudioFormatManager();

// Opens a reader for an audio file through the manager, refusing anything that
// is not an existing regular file (a FIFO or a device node would block or
// never end). Null on failure; failureReason (when given) says why.
std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   juce::String* failureReason = nullptr);
} // namespace plinova

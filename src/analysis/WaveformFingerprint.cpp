/*
 * Builds a change marker from file metadata and the caller's duration, without opening the audio
 * itself.
 */
#include "analysis/WaveformFingerprint.h"

namespace plinova
{
juce::String waveformFingerprint (const juce::File& file, int64_t durationMs)
{
    return "size:" + juce::String (file.getSize()) + "|mtime:" + juce::String (file.getLastModificationTime().toMilliseconds())
           + "|dur:" + juce::String (durationMs);
}
} // namespace plinova

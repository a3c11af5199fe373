#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <vector>

namespace juce
{
class AudioFormatReader;
}

namespace plinova
{
// The first 90 seconds (or the whole file when shorter) of a media file,
// mixed to mono.
struct DecodedAnalysisPrefix
{
    bool ok = false;
    juce::String error;
    double sampleRate = 0.0;
    int64_t frames = 0;
    std::vector<float> samples;
};

inline constexpr double kAnalysisPrefixSeconds = 90.0;

// Decodes the job's media file; label ("BPM" or "key") names the analysis in
// every error text. Strict: unknown exact lengths, truncated PCM payloads,
// non-finite samples and short reads fail.
DecodedAnalysisPrefix decodeAnalysisPrefix (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel,
                                            const juce::String& label);

// A finite rate of 8000..768000 Hz and 1..64 channels.
bool isAnalysableFormat (const juce::AudioFormatReader& reader);
// For WAV and AIFF files: whether the file is large enough for the frames
// (a 44-byte header assumed); other files pass.
bool hasCompletePcmPayload (const juce::File& file, const juce::AudioFormatReader& reader, int64_t frames, int channels);
// The exact length when known and above 0, else 0.
int64_t exactFrameCountOrZero (const juce::File& file, const juce::AudioFormatReader& reader);
} // namespace plinova

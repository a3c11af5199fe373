#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <array>
#include <vector>

namespace plinova
{
struct KeyEstimate
{
    bool ok = false;
    bool canceled = false;
    int32_t tonic = 0; // pitch class, 0 = C
    bool major = true;
    double confidence = 0.0; // 0..1
};

// Krumhansl-Kessler profiles, index 0 = the tonic.
extern const std::array<double, 12> kMajorKeyProfile;
extern const std::array<double, 12> kMinorKeyProfile;

// "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B".
juce::String keyTonicName (int32_t pitchClass);

// Key from a 12-bin chroma of 48 Goertzel notes (MIDI 36..83) over whole
// 4096-sample blocks, scored against both profiles at every tonic.
KeyEstimate estimateKey (const std::vector<float>& samples, double sampleRate, const IngestAnalysisCancel& cancel);

// The best of the 24 profile scores of a normalised chroma (lower tonic and
// major first on equal scores); confidence is its lead over the second best.
KeyEstimate selectKeyFromChroma (const std::array<double, 12>& chroma, const IngestAnalysisCancel& cancel);

double noteFrequencyHz (int note);
// The Goertzel power at one frequency; 0 outside (0, rate / 2). The cancel
// predicate is asked every 1024 samples; canceled is set when it answers true.
double goertzelPower (const float* samples, int count, double sampleRate, double frequency,
                      const IngestAnalysisCancel& cancel, bool& canceled);
double keyProfileScore (const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int tonic);

// Each backslash doubled, each double quote escaped.
juce::String escapeJsonText (const juce::String& text);
// The one-line key payload with fixed decimals and a point in any locale.
juce::String formatKeyJson (const KeyEstimate& estimate, double analysisSeconds);
} // namespace plinova

/*
 * Scans inward from both ends for the first and last loud frame and turns the silent runs into
 * millisecond trims. One loud channel is enough to make a frame loud.
 */
#include "analysis/SilenceDetector.h"

#include <cmath>

namespace plinova
{
namespace
{
    bool frameIsLoud (const juce::AudioBuffer<float>& audio, int frame, float threshold)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (std::abs (audio.getSample (ch, frame)) > threshold)
                return true;
        return false;
    }
} // namespace

SilenceTrims SilenceDetector::detect (const juce::AudioBuffer<float>& audio, int numFrames, double rate)
{
    SilenceTrims trims;
    numFrames = juce::jmin (numFrames, audio.getNumSamples());
    if (numFrames < 1 || ! (rate > 0.0) || audio.getNumChannels() < 1)
        return trims;

    const float threshold = juce::Decibels::decibelsToGain (thresholdDb);
    int first = 0;
    while (first < numFrames && ! frameIsLoud (audio, first, threshold))
        ++first;
    if (first >= numFrames)
        return trims;
    int last = numFrames - 1;
    while (last > first && ! frameIsLoud (audio, last, threshold))
        --last;

    // The start rounds down and the end rounds up, so rounding does not cut into the sound: at
    // 44100 Hz, a first loud frame of 1000 is 22.7 ms and gives 22.
    const auto toMs = [rate] (int64_t frames) { return (int32_t) std::floor ((double) frames * 1000.0 / rate); };
    trims.valid = true;
    const auto leadMs = toMs (first);
    trims.startMs = leadMs >= minimumSilenceMs ? leadMs : 0;
    const auto tailMs = toMs (numFrames - (last + 1));
    trims.endMs = tailMs >= minimumSilenceMs ? (int32_t) std::ceil ((double) (last + 1) * 1000.0 / rate) : -1;
    return trims;
}
} // namespace plinova

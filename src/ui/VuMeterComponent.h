#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The toolbar's stereo level meter: two bars (left on top), green up to the
// 0.85 mark and accent beyond, with a decaying peak marker.
class VuMeterComponent final : public juce::Component
{
public:
    // The 30 Hz update: levels clamped to 0..1.5, peaks decaying by 0.985 per call.
    void pushLevels (float left, float right);

    void paint (juce::Graphics&) override;

    float levelLeft = 0.0f;
    float levelRight = 0.0f;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};
} // namespace plinova

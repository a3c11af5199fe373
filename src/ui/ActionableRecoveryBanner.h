#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The banner that offers recovery actions. Stand-in view.
class ActionableRecoveryBanner final : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};
} // namespace plinova

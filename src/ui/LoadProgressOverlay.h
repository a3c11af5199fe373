#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The overlay shown while a Set loads. Stand-in view.
class LoadProgressOverlay final : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The borderless window of the start-up card: no frame, no shadow, always on
// top, centred at 480 x 320.
class SplashWindow final : public juce::ResizableWindow
{
public:
    explicit SplashWindow (const juce::String& versionText);

    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
};
} // namespace plinova

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// minutes:seconds.tenths, e.g. 1:05.3; negative values show as 0:00.0.
juce::String formatSecondsTenths (double seconds);

// "elapsed / length / remaining"; a negative length is one not known yet
// (a long file still being measured): it and the remaining time show as
// "--:--", as a pad shows a length it does not know.
juce::String nowPlayingTimeText (double elapsedSeconds, double lengthSeconds, double remainingSeconds);

// The toolbar's now-playing display: the title of the cue that plays, and its
// elapsed, total and remaining time (blinking in its last five seconds);
// lengthSeconds and remainingSeconds are negative while the length is not
// known.
class NowPlayingComponent final : public juce::Component
{
public:
    NowPlayingComponent();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    std::function<void()> onClick;
    juce::String title;
    double elapsedSeconds = 0.0;
    double remainingSeconds = 0.0;
    double lengthSeconds = 0.0;
    bool playing = false;
    bool rightClickEnabled = true;
};
} // namespace plinova

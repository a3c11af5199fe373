#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace plinova
{
// The program's tooltip window, taken down once the mouse has been still for
// a while and put back by the next mouse event in any of the program's
// windows. The framework's tooltip window asks the display where the mouse is
// several times a second for as long as it exists (and keeps the desktop's
// own mouse watch running); with the mouse still there is no tip to find, so
// a program at rest need not ask. A tip showing goes when the window rests,
// as tips do on their own after a few seconds on other desktops.
class RestingTooltipWindow : private juce::MouseListener, private juce::Timer
{
public:
    explicit RestingTooltipWindow (int millisecondsBeforeTipAppears, int stillMillisecondsBeforeRest = 8000);
    ~RestingTooltipWindow() override;

    // True while the tooltip window exists.
    bool isAwake() const noexcept { return window_.has_value(); }

    // Takes the tooltip window down now; the next mouse event brings it back.
    void rest();

private:
    void wake();
    void watchWindowsAtRest();
    void stopWatchingWindows();

    // Moves and enters count only when the mouse has moved: the framework
    // sends an enter without a move when the window under the mouse changes
    // (the tooltip window itself going, for one), and that must not wake it.
    void wakeIfMoved (const juce::MouseEvent&);
    void mouseMove (const juce::MouseEvent& e) override { wakeIfMoved (e); }
    void mouseEnter (const juce::MouseEvent& e) override { wakeIfMoved (e); }
    void mouseDown (const juce::MouseEvent&) override { wake(); }
    void mouseDrag (const juce::MouseEvent&) override { wake(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { wake(); }
    void timerCallback() override { rest(); }

    const int delayMs_;
    const int stillMs_;
    std::optional<juce::TooltipWindow> window_;
    juce::Point<int> lastMousePosition_; // screen position of the last move seen
    // At rest: the top-level windows listened to for the mouse event that wakes.
    std::vector<juce::Component::SafePointer<juce::Component>> watched_;
};
} // namespace plinova

#include "ui/RestingTooltipWindow.h"

namespace plinova
{
RestingTooltipWindow::RestingTooltipWindow (int millisecondsBeforeTipAppears, int stillMillisecondsBeforeRest)
    : delayMs_ (millisecondsBeforeTipAppears), stillMs_ (std::max (1, stillMillisecondsBeforeRest)),
      lastMousePosition_ (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt())
{
    wake();
}

RestingTooltipWindow::~RestingTooltipWindow()
{
    stopTimer();
    stopWatchingWindows();
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    window_.reset();
}

void RestingTooltipWindow::wake()
{
    // Awake, every mouse event anywhere arrives here as a global listener
    // (the desktop watches the mouse for the tooltip window anyway) and only
    // puts the rest further off.
    startTimer (stillMs_);
    if (window_.has_value())
        return;
    stopWatchingWindows();
    window_.emplace (nullptr, delayMs_);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

void RestingTooltipWindow::wakeIfMoved (const juce::MouseEvent& e)
{
    // The event's own position (the source's would ask the display again).
    const auto position = e.getScreenPosition();
    if (position == lastMousePosition_)
        return;
    lastMousePosition_ = position;
    wake();
}

void RestingTooltipWindow::rest()
{
    stopTimer();
    if (! window_.has_value())
        return;
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    window_.reset();
    watchWindowsAtRest();
}

void RestingTooltipWindow::watchWindowsAtRest()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
        {
            window->addMouseListener (this, true);
            watched_.emplace_back (window);
        }
}

void RestingTooltipWindow::stopWatchingWindows()
{
    for (auto& window : watched_)
        if (window != nullptr)
            window->removeMouseListener (this);
    watched_.clear();
}
} // namespace plinova

#include "ui/WindowFirstShow.h"

namespace plinova
{
void showWindowPlaced (juce::ResizableWindow& window, juce::Component* around)
{
    if (around != nullptr)
        window.centreAroundComponent (around, window.getWidth(), window.getHeight());
    else
        window.centreWithSize (window.getWidth(), window.getHeight());
    if (! window.isOnDesktop())
        window.addToDesktop();
    window.setVisible (true);
}
} // namespace plinova

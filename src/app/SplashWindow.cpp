/*
 * Builds the start-up window around the splash card, which the window owns; size and position are
 * set before it is shown, so it first appears already centred.
 */
#include "app/SplashWindow.h"

#include "app/SplashScreenComponent.h"

namespace plinova
{
SplashWindow::SplashWindow (const juce::String& versionText)
    : juce::ResizableWindow ("Plinova", juce::Colour (0xff111113), true)
{
    setUsingNativeTitleBar (false);
    setContentOwned (new SplashScreenComponent (versionText), false);
    setResizable (false, false);
    setDropShadowEnabled (false);
    centreWithSize (SplashScreenComponent::width, SplashScreenComponent::height);
    setAlwaysOnTop (true);
    setVisible (true);
}
} // namespace plinova

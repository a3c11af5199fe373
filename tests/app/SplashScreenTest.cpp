/*
 * Checks the splash screen without starting the program: first the component's version text, size
 * and spinner phase, then a real window whose content is rendered to an image and judged by its
 * pixels.
 */
#include "app/SplashScreenComponent.h"
#include "app/SplashWindow.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
TEST (SplashScreen, VersionLineAndSpinner)
{
    SplashScreenComponent splash ("  1.2.9 ");
    EXPECT_EQ (splash.getVersionText(), "v1.2.9");
    EXPECT_EQ (splash.getWidth(), 480);
    EXPECT_EQ (splash.getHeight(), 320);
    EXPECT_EQ (SplashScreenComponent ("   ").getVersionText(), "");

    // The counts are tied to the step size: steps of 0.075, for example, reach 6.225 after 83 and
    // 6.3 after 84, just past a full turn of about 6.283, so the phase wraps.
    for (int i = 0; i < 83; ++i)
        splash.advanceSpinner();
    EXPECT_GT (splash.getSpinnerPhase(), 6.0f);
    splash.advanceSpinner();
    EXPECT_LT (splash.getSpinnerPhase(), 0.2f);
}

TEST (SplashScreen, PaintsTheCardAndTheWindowHasNoFrame)
{
    SplashWindow window ("1.2.9");
    EXPECT_EQ (window.getWidth(), 480);
    EXPECT_EQ (window.getHeight(), 320);
    EXPECT_TRUE (window.isAlwaysOnTop());
    auto* content = window.getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getBounds(), window.getLocalBounds());

    const auto image = content->createComponentSnapshot (content->getLocalBounds());
    // Top-left is the dark end of the gradient, the logo's red ring is near the top middle.
    const auto corner = image.getPixelAt (1, 1);
    EXPECT_LT (corner.getBrightness(), 0.15f);
    // One reddish pixel in this 60 by 60 area is enough, and both loops stop at it.
    bool sawRed = false;
    for (int x = 210; x < 270 && ! sawRed; ++x)
        for (int y = 40; y < 100 && ! sawRed; ++y)
        {
            const auto c = image.getPixelAt (x, y);
            sawRed = c.getRed() > 180 && c.getGreen() < 110;
        }
    EXPECT_TRUE (sawRed);

    if (auto out = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("app-splash.png"); out.getParentDirectory().isDirectory())
    {
        // A FileOutputStream appends to an existing file, so an earlier run's picture must go
        // first.
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
}
} // namespace
} // namespace plinova

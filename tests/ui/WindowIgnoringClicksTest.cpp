// A window made to ignore mouse clicks (a drag's image, and the copy of it
// that fades out where it was dropped) lets a click through to the window
// under it: a click on a pad just after something was dropped on it reaches
// the pad.

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plinova
{
namespace
{
using WindowIgnoringClicks = test::X11UiFixture;

unsigned long xWindowOf (juce::Component& window)
{
    return (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
}

// A window on the desktop that counts the presses it gets.
struct Pad final : juce::Component
{
    Pad()
    {
        setBounds (300, 300, 200, 200);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkred); }
    void mouseDown (const juce::MouseEvent&) override { ++presses; }

    int presses = 0;
};

// A window over it, as a drag's image is.
struct Image final : juce::Component
{
    Image()
    {
        setBounds (350, 350, 100, 100);
        addToDesktop (juce::ComponentPeer::windowIgnoresMouseClicks | juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
    void mouseDown (const juce::MouseEvent&) override { ++presses; }

    int presses = 0;
};
} // namespace

TEST_F (WindowIgnoringClicks, AClickOnItReachesTheWindowUnderIt)
{
    Pad pad;
    Image image;
    image.toFront (false);
    // Both are on the server, the image above the pad.
    ASSERT_TRUE (view.settlesTo (
        [&] {
            const auto order = view.stackingOrder();
            const auto padAt = std::find (order.begin(), order.end(), xWindowOf (pad));
            const auto imageAt = std::find (order.begin(), order.end(), xWindowOf (image));
            return padAt != order.end() && imageAt != order.end() && padAt < imageAt;
        },
        test::stateWaitMs));

    ASSERT_TRUE (test::runXdotool ({ "xdotool", "mousemove", "--sync", "400", "400", "click", "1" }));
    EXPECT_TRUE (view.settlesTo ([&] { return pad.presses == 1; }, test::stateWaitMs)) << "the click went to no window";
    EXPECT_EQ (image.presses, 0);
}
} // namespace plinova

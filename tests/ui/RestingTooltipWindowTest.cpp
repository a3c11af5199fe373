// The tooltip window that rests while the mouse is still.

#include "common/TestSupport.h"
#include "ui/RestingTooltipWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    void moveMouseIn (juce::Component& window, juce::Point<float> where)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    struct EnterCounter : juce::Component
    {
        void mouseEnter (const juce::MouseEvent&) override { ++enters; }
        int enters = 0;
    };
} // namespace

TEST (RestingTooltipWindow, RestsOnceTheMouseIsStillAndAMouseEventInAnyWindowWakesIt)
{
    juce::Component first, second;
    for (auto* window : { &first, &second })
    {
        window->setBounds (window == &first ? 0 : 300, 0, 200, 200);
        window->addToDesktop (0);
        window->setVisible (true);
    }
    auto child = std::make_unique<juce::Component>();
    second.addAndMakeVisible (*child);
    child->setBounds (20, 20, 100, 100);

    {
        RestingTooltipWindow tips (700, 50);
        EXPECT_TRUE (tips.isAwake());

        // Still mouse: the window rests by itself.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! tips.isAwake(); }));

        // A move over a child of the second window brings it back.
        moveMouseIn (second, { 50.0f, 50.0f });
        EXPECT_TRUE (tips.isAwake());

        // At rest again, a move over the first window wakes it too.
        tips.rest();
        EXPECT_FALSE (tips.isAwake());
        moveMouseIn (first, { 10.0f, 10.0f });
        EXPECT_TRUE (tips.isAwake());

        // A window gone while the tooltip window rests is let go of safely.
        tips.rest();
        child.reset();
        second.removeFromDesktop();
        moveMouseIn (first, { 12.0f, 12.0f });
        EXPECT_TRUE (tips.isAwake());

        // At rest, the component under a still mouse changes (as when the
        // tooltip window itself goes): the enter that follows is no move, and
        // the window goes on resting instead of coming back every few seconds.
        tips.rest();
        EnterCounter under;
        first.addAndMakeVisible (under);
        under.setBounds (0, 0, 100, 100);
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return under.enters > 0; }));
        EXPECT_FALSE (tips.isAwake());
        moveMouseIn (first, { 14.0f, 12.0f });
        EXPECT_TRUE (tips.isAwake());
        first.removeChildComponent (&under);
    }
}
} // namespace plinova::test

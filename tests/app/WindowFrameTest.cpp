/*
 * Checks the geometry behind the main window without opening one: where it is placed in a screen
 * area, which edge a point lies on, and what bounds a drag gives. Rectangles are x, y, width,
 * height.
 */
#include "app/PlinovaWindow.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
TEST (MainWindowPlacement, CentredAtMost1280By800InsideTheUserArea)
{
    struct Case { juce::Rectangle<int> area; juce::Rectangle<int> expected; };
    // The size is the smaller of the area and 1280 by 800, then centred: 1920 by 1080 leaves 640
    // and 280 spare, so x is 320 and y 140. The area's own origin is added (40 + 240 / 2 = 160),
    // and a single spare pixel rounds down to 0.
    const Case cases[] = {
        { { 0, 0, 1920, 1080 }, { 320, 140, 1280, 800 } },
        { { 0, 0, 1024, 700 }, { 0, 0, 1024, 700 } },
        { { 1920, 40, 1920, 1040 }, { 2240, 160, 1280, 800 } },
        { { 0, 0, 1281, 801 }, { 0, 0, 1280, 800 } },
        { { -1280, 0, 1280, 1024 }, { -1280, 112, 1280, 800 } },
        { { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mainWindowBoundsFor (c.area), c.expected) << c.area.toString();
}

TEST (MainWindowFrame, FourPixelBandsAlongTopAndSidesButNotTheBottom)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, 1280.0f, 800.0f);
    struct Case { juce::Point<float> p; WindowControlKind expected; };
    // The bands include distance 4: y 4 is still the top edge, y 5 is not.
    const Case cases[] = {
        { { 2, 2 }, WindowControlKind::sizeTopLeft },
        { { 1278, 3 }, WindowControlKind::sizeTopRight },
        { { 640, 4 }, WindowControlKind::sizeTop },
        { { 640, 5 }, WindowControlKind::client },
        { { 3, 400 }, WindowControlKind::sizeLeft },
        { { 1277, 400 }, WindowControlKind::sizeRight },
        { { 640, 798 }, WindowControlKind::client },
        { { 5, 798 }, WindowControlKind::client },
        { { -1, 400 }, WindowControlKind::client },
    };
    for (const auto& c : cases)
        EXPECT_EQ (frameEdgeAt (c.p, bounds), c.expected) << c.p.toString();
}

TEST (MainWindowFrame, DraggingKeepsTheMinimumSize)
{
    const juce::Rectangle<int> start (100, 100, 1000, 700);
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::caption, start, { 30, -20 }), juce::Rectangle<int> (130, 80, 1000, 700));
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::sizeRight, start, { 50, 0 }), juce::Rectangle<int> (100, 100, 1050, 700));
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::sizeRight, start, { -900, 0 }).getWidth(), 640);
    // The right edge stays at 1100, so the 640 minimum stops the left edge at 460 instead of 600.
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::sizeLeft, start, { 500, 0 }), juce::Rectangle<int> (460, 100, 640, 700));
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::sizeTop, start, { 0, -50 }), juce::Rectangle<int> (100, 50, 1000, 750));
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::sizeTopLeft, start, { 10, 10 }), juce::Rectangle<int> (110, 110, 990, 690));
    EXPECT_EQ (draggedFrameBounds (WindowControlKind::client, start, { 10, 10 }), start);
}
} // namespace
} // namespace plinova

#include "UiTestSupport.h"

#include "ui/VectorIcons.h"

namespace plinova
{
namespace
{
using VectorIcons = test::UiFixture;

juce::Image drawIcon (int kind, juce::Rectangle<float> rect, int width = 60, int height = 60,
                      juce::Colour colour = juce::Colours::white)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawVectorIcon (g, kind, rect, colour);
    return image;
}

// Bounding box of the pixels with any coverage.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                const juce::Rectangle<int> px (x, y, 1, 1);
                box = any ? box.getUnion (px) : px;
                any = true;
            }
    return box;
}

TEST_F (VectorIcons, EveryKindDrawsInsideItsCentredSquare)
{
    // A 80 x 40 rectangle: every kind keeps to the centred 40 x 40 square
    // (plus a pixel of anti-aliasing and half a stroke).
    const juce::Rectangle<float> rect (10.0f, 10.0f, 80.0f, 40.0f);
    for (int kind = 0; kind < numVectorIconKinds; ++kind)
    {
        const auto image = drawIcon (kind, rect, 100, 60);
        const auto ink = inkBounds (image);
        EXPECT_FALSE (ink.isEmpty()) << "kind " << kind;
        EXPECT_GE (ink.getX(), 30 - 3) << "kind " << kind;
        EXPECT_LE (ink.getRight(), 70 + 3) << "kind " << kind;
        EXPECT_GE (ink.getY(), 10 - 3) << "kind " << kind;
        EXPECT_LE (ink.getBottom(), 50 + 3) << "kind " << kind;
    }
}

TEST_F (VectorIcons, KindsOutOfRangeDrawNothing)
{
    for (int kind : { -1, -100, 56, 57, 1000 })
        EXPECT_EQ (test::coverage (drawIcon (kind, { 0, 0, 60, 60 })), 0.0) << kind;
}

TEST_F (VectorIcons, StrokeWidthScalesWithASmallestWidth)
{
    // Kind 21 is a bar 0.66 S long and t high, t = max(0.12 S, 1.5 px).
    const struct
    {
        juce::Rectangle<float> rect;
        double expectedArea;
    } cases[] = {
        { { 0, 0, 40, 20 }, 0.66 * 20 * 2.4 },
        { { 0, 0, 10, 10 }, 0.66 * 10 * 1.5 },
        { { 0, 0, 50, 50 }, 0.66 * 50 * 6.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (test::coverage (drawIcon (21, c.rect)), c.expectedArea, c.expectedArea * 0.03);
}

TEST_F (VectorIcons, ZoomStrokesStayAtLeastMinimumWidth)
{
    // On a tiny button the zoom icons still draw strokes of 1.8 px and more.
    const auto in = test::coverage (drawIcon (18, { 0, 0, 8, 8 }));
    const auto out = test::coverage (drawIcon (19, { 0, 0, 8, 8 }));
    EXPECT_GT (in, out);
    EXPECT_GT (out, 0.64 * 8 * 3.14159 * 1.8 * 0.6);
}

TEST_F (VectorIcons, SaveAsPatchesWithBarBackground)
{
    const auto image = drawIcon (32, { 0, 0, 100, 100 }, 100, 100, juce::Colours::white);
    // Inside the front floppy's square, away from its frame and label.
    EXPECT_EQ (image.getPixelAt (30, 60), paletteColour (ThemeRole::barBackground));
}

TEST_F (VectorIcons, MenuIconsAreVectorStandInsAtClampedScale)
{
    const struct
    {
        float scale;
        double side; // of the square kind 5 fills: 0.58 x (scale x 22 - 2)
    } cases[] = {
        { 1.0f, 0.58 * 20.0 },
        { 2.0f, 0.58 * (1.15 * 22.0 - 2.0) },
        { 0.1f, 0.58 * (0.35 * 22.0 - 2.0) },
    };
    for (const auto& c : cases)
    {
        auto drawable = loadMenuIcon ("save", 5, juce::Colours::white, c.scale);
        ASSERT_NE (drawable, nullptr);
        auto* image = dynamic_cast<juce::DrawableImage*> (drawable.get());
        ASSERT_NE (image, nullptr);
        EXPECT_EQ (image->getImage().getWidth(), 22);
        EXPECT_EQ (image->getImage().getHeight(), 22);
        EXPECT_NEAR (test::coverage (image->getImage()), c.side * c.side, c.side * c.side * 0.05) << c.scale;
    }

    // No icon file is read: an empty or unknown name gives the same picture.
    auto a = loadMenuIcon ({}, 14, juce::Colours::white);
    auto b = loadMenuIcon ("settings-cogwheel-button", 14, juce::Colours::white);
    const auto ia = dynamic_cast<juce::DrawableImage*> (a.get())->getImage();
    const auto ib = dynamic_cast<juce::DrawableImage*> (b.get())->getImage();
    EXPECT_DOUBLE_EQ (test::coverage (ia), test::coverage (ib));
    EXPECT_GT (test::coverage (ia), 10.0);
}

TEST_F (VectorIcons, MenuItemCarriesItsFields)
{
    juce::PopupMenu::Item item;
    auto& result = makeIconMenuItem (item, 7, "Export Bank...", "package-delivery-box-11", 40, "Ctrl+E", false, true);
    EXPECT_EQ (&result, &item);
    EXPECT_EQ (item.itemID, 7);
    EXPECT_EQ (item.text, "Export Bank...");
    EXPECT_EQ (item.shortcutKeyDescription, "Ctrl+E");
    EXPECT_FALSE (item.isEnabled);
    EXPECT_TRUE (item.isTicked);
    ASSERT_NE (item.image, nullptr);
}
} // namespace
} // namespace plinova

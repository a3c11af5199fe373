/*
 * Checks the UI typeface that pairs an embedded font with an installed DejaVu Sans for characters
 * the embedded one lacks. Most tests compare that face with a plain typeface built from the same
 * embedded bytes: glyph numbers, outline bounds and offsets must agree for covered text and part
 * ways at a missing symbol. The fixture tests and the picture test skip when the fallback font
 * file is absent, while the creation test supplies its own bad files and needs no installed font.
 * The picture test leaves two PNG files behind as well as counting pixels.
 */
#include "ui/FallbackTypeface.h"
#include "ui/UiFont.h"

#include "common/TestSupport.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace plinova::embedded
{
// The array has no bound here, so its length can't be taken with sizeof and has to come from the
// size constant.
extern const unsigned char uiFontRegular[];
extern const std::size_t uiFontRegularSize;
} // namespace plinova::embedded

namespace plinova
{
namespace
{
const juce::juce_wchar fallbackRightArrow = 0x2192;

// The glyph numbers and outline bounds a typeface gives a text.
struct FallbackShapedText
{
    juce::Array<int> glyphs;
    // Holds one entry more than glyphs: entry i is where glyph i starts, and the last is the end
    // of the text, its total width.
    juce::Array<float> offsets;
    // Runs parallel to glyphs, so one index serves both.
    std::vector<juce::Rectangle<float>> bounds;
};

FallbackShapedText fallbackShape (juce::Typeface& typeface, const juce::String& text)
{
    FallbackShapedText shaped;
    typeface.getGlyphPositions (text, shaped.glyphs, shaped.offsets);
    for (const int glyph : shaped.glyphs)
    {
        juce::Path outline;
        // A glyph with nothing to draw, such as a space, leaves the path empty; its empty
        // rectangle is still stored, which keeps the indices aligned.
        typeface.getOutlineForGlyph (glyph, outline);
        shaped.bounds.push_back (outline.getBounds());
    }
    return shaped;
}

class FallbackTypefaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the tests below can count on
        // the regular fallback file.
        if (! uiFallbackFontFile (false).existsAsFile())
            GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    }

    juce::Typeface::Ptr plain = juce::Typeface::createSystemTypefaceFor (embedded::uiFontRegular, embedded::uiFontRegularSize);
};

// The embedded face draws its "no glyph" box for an arrow: the UI face draws
// the fallback's arrow instead, a shape wider than tall, unlike that box.
TEST_F (FallbackTypefaceTest, AnArrowGetsTheFallbackFacesOutlineNotTheMissingGlyphBox)
{
    const auto ui = uiTypeface (false);
    auto* fallback = dynamic_cast<FallbackTypeface*> (ui.get());
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (ui->getName(), plain->getName());

    const auto text = juce::String ("Go ") + juce::String::charToString (fallbackRightArrow) + " next";
    const auto ours = fallbackShape (*ui, text);
    const auto theirs = fallbackShape (*plain, text);
    // One glyph for each character is what lets text positions serve as indices below; the
    // assertion stops the test before bounds could be read out of range.
    ASSERT_EQ (ours.glyphs.size(), text.length());
    ASSERT_EQ (theirs.glyphs.size(), text.length());

    EXPECT_FALSE (fallback->primaryHasCharacter (fallbackRightArrow));
    EXPECT_TRUE (fallback->usesFallbackFor (fallbackRightArrow));
    // Glyph numbers from fallbackGlyphBase up belong to the fallback, lower ones to the embedded
    // face. "Go " fills positions 0 to 2, so the arrow is at 3.
    EXPECT_GE (ours.glyphs[3], FallbackTypeface::fallbackGlyphBase);
    const auto arrow = ours.bounds[3];
    ASSERT_FALSE (arrow.isEmpty());
    EXPECT_GT (arrow.getWidth(), arrow.getHeight() * 1.5f);
    const auto box = theirs.bounds[3];
    EXPECT_NE (arrow, box);

    // The letters around it are the embedded face's own, placed as before it.
    for (const int i : { 0, 1, 4, 5, 6, 7 })
    {
        EXPECT_LT (ours.glyphs[i], FallbackTypeface::fallbackGlyphBase) << i;
        EXPECT_EQ (ours.bounds[(size_t) i], theirs.bounds[(size_t) i]) << i;
    }
    // Only the starts up to the arrow's own can match: from offset 4 on, the width of the arrow
    // that was drawn shifts what follows.
    for (int i = 0; i <= 3; ++i)
        EXPECT_FLOAT_EQ (ours.offsets[i], theirs.offsets[i]) << i;
    // Strictly rising offsets rule out a fallback glyph with no advance, which would be drawn
    // under its neighbour.
    for (int i = 1; i < ours.offsets.size(); ++i)
        EXPECT_GT (ours.offsets[i], ours.offsets[i - 1]) << i;
    EXPECT_FLOAT_EQ (ui->getStringWidth (text), ours.offsets.getLast());
}

TEST_F (FallbackTypefaceTest, EverySymbolTheUiShowsHasAGlyphInTheUiFace)
{
    for (const auto bold : { false, true })
    {
        auto* face = dynamic_cast<FallbackTypeface*> (uiTypeface (bold).get());
        ASSERT_NE (face, nullptr) << bold;
        for (const juce::juce_wchar symbol : { 0x2192, 0x26A0, 0x21BB, 0x266A, 0x25B8 })
        {
            // Either face may supply the symbol; what matters is that one of them does.
            EXPECT_TRUE (face->primaryHasCharacter (symbol) || face->usesFallbackFor (symbol)) << std::hex << (int) symbol;
            const auto shaped = fallbackShape (*face, juce::String::charToString (symbol));
            ASSERT_EQ (shaped.glyphs.size(), 1);
            EXPECT_FALSE (shaped.bounds[0].isEmpty()) << std::hex << (int) symbol;
        }
    }
}

// Latin text keeps the embedded face's metrics exactly; a space never goes to the fallback.
TEST_F (FallbackTypefaceTest, TextTheEmbeddedFaceCoversMeasuresAsBefore)
{
    const auto ui = uiTypeface (false);
    for (const auto* text : { "Import Set package", "Cue 12 - Intro (loop)", " " })
        EXPECT_FLOAT_EQ (ui->getStringWidth (text), plain->getStringWidth (text)) << text;
    EXPECT_FLOAT_EQ (ui->getAscent(), plain->getAscent());
    EXPECT_FLOAT_EQ (ui->getDescent(), plain->getDescent());
    // The same comparison through juce::Font, the way text is measured at a real height.
    EXPECT_FLOAT_EQ (juce::Font (ui).withHeight (16.0f).getStringWidthFloat ("Library"),
               juce::Font (plain).withHeight (16.0f).getStringWidthFloat ("Library"));
}

TEST (FallbackTypeface, AMissingOrUnreadableFallbackLeavesThePlainEmbeddedFace)
{
    test::TempFolder temp;
    const auto garbage = temp.file ("not-a-font.ttf");
    ASSERT_TRUE (garbage.replaceWithText ("not a font"));
    // Two ways to fail: a path where no file was made, and a file that exists but holds no font
    // data.
    for (const auto& file : { temp.file ("missing.ttf"), garbage })
    {
        const auto face = FallbackTypeface::create (embedded::uiFontRegular, embedded::uiFontRegularSize, file);
        ASSERT_NE (face, nullptr);
        // The failed cast shows that create handed back an ordinary typeface rather than a wrapper
        // without a working fallback.
        EXPECT_EQ (dynamic_cast<FallbackTypeface*> (face.get()), nullptr) << file.getFileName();
        EXPECT_EQ (face->getName(), uiTypefaceName());
        EXPECT_GT (face->getStringWidth ("abc"), 0.0f);
    }
}

using FallbackTypefaceRender = test::UiFixture;

// A line of symbols drawn in the embedded face alone (boxes) and in the UI
// face: the pictures differ, and both go to "ui-gallery" beside the test
// program for a look.
TEST_F (FallbackTypefaceRender, ALineOfSymbolsDrawsOtherwiseThanTheEmbeddedFaceAlone)
{
    if (! uiFallbackFontFile (false).existsAsFile())
        GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    const auto plain = juce::Typeface::createSystemTypefaceFor (embedded::uiFontRegular, embedded::uiFontRegularSize);
    const auto text = juce::String (juce::CharPointer_UTF8 ("Settings \xe2\x86\x92 Keyboard \xe2\x9a\xa0 \xe2\x86\xbb \xe2\x99\xaa \xe2\x96\xb8"));
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
    ASSERT_TRUE (test::makeSharedFolder (folder));

    const auto render = [&] (juce::Typeface::Ptr face, const juce::String& name) {
        juce::Image image (juce::Image::ARGB, 460, 50, true);
        {
            // The inner scope ends the graphics context before the image is encoded and returned.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            g.setColour (juce::Colours::white);
            // Laid out here: Graphics::drawText keeps layouts by font name, and both faces are "Open Sans".
            juce::GlyphArrangement line;
            line.addLineOfText (juce::Font (face).withHeight (32.0f), text, 8.0f, 36.0f);
            line.draw (g);
        }
        const auto file = folder.getChildFile (name);
        // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        return image;
    };
    const auto before = render (plain, "symbols-embedded-face.png");
    const auto after = render (uiTypeface (false), "symbols-ui-face.png");
    // Equal bounds let one pair of loops index both images.
    ASSERT_EQ (before.getBounds(), after.getBounds());
    int differing = 0;
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            differing += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
    // Of the 460 x 50 = 23000 pixels, more than 50 must differ, so a few stray pixels are not
    // enough to pass.
    EXPECT_GT (differing, 50);
}
} // namespace
} // namespace plinova

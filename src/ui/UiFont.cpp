/*
 * Builds the program's text fonts from two embedded typefaces and measures text in them. A size in
 * points becomes a pixel height, and that height is applied to one of two cached typefaces, each
 * pairing embedded font bytes with a DejaVu file path. The name test asks the regular typeface for
 * its name, so it too can be the call that creates both.
 */
#include "ui/UiFont.h"
#include "ui/FallbackTypeface.h"

#include <cmath>
#include <cstddef>

namespace plinova::embedded
{
extern const unsigned char uiFontRegular[];
extern const std::size_t uiFontRegularSize;
extern const unsigned char uiFontBold[];
extern const std::size_t uiFontBoldSize;
} // namespace plinova::embedded

namespace plinova
{
juce::File uiFallbackFontFile (bool bold)
{
    const juce::File folder ("/usr/share/fonts/truetype/dejavu");
    const auto boldFile = folder.getChildFile ("DejaVuSans-Bold.ttf");
    // Only the bold file is checked for existence; the regular path is returned even when nothing
    // is there.
    return bold && boldFile.existsAsFile() ? boldFile : folder.getChildFile ("DejaVuSans.ttf");
}

juce::Typeface::Ptr uiTypeface (bool bold)
{
    // Created once; the typefaces live for the whole run. Characters the
    // embedded face lacks (arrows, symbols) are drawn with the system's DejaVu Sans.
    static const juce::Typeface::Ptr regular =
        FallbackTypeface::create (embedded::uiFontRegular, embedded::uiFontRegularSize, uiFallbackFontFile (false));
    static const juce::Typeface::Ptr boldFace =
        FallbackTypeface::create (embedded::uiFontBold, embedded::uiFontBoldSize, uiFallbackFontFile (true));
    return bold ? boldFace : regular;
}

juce::String uiTypefaceName()
{
    return uiTypeface (false)->getName();
}

bool isUiTypefaceName (const juce::String& typefaceName)
{
    return typefaceName.isEmpty()
        || typefaceName == juce::Font::getDefaultSansSerifFontName()
        || typefaceName == "Segoe UI"
        || typefaceName == uiTypefaceName();
}

juce::Font uiFont (float pixelHeight, bool bold)
{
    return juce::Font (uiTypeface (bold)).withHeight (pixelHeight);
}

juce::Font makeUiFont (float points, bool bold)
{
    // For example, 9 points give a height of 12 px.
    return uiFont (points * 1.3333334f, bold);
}

int textPixelWidth (const juce::Font& font, const juce::String& text)
{
    // Rounding up keeps a box of this width from being narrower than its text: 40.2 becomes 41.
    return (int) std::ceil (font.getStringWidthFloat (text));
}
} // namespace plinova

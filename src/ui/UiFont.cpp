#include "ui/UiFont.h"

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
juce::Typeface::Ptr uiTypeface (bool bold)
{
    // Created once; the typefaces live for the whole run.
    static const juce::Typeface::Ptr regular =
        juce::Typeface::createSystemTypefaceFor (embedded::uiFontRegular, embedded::uiFontRegularSize);
    static const juce::Typeface::Ptr boldFace =
        juce::Typeface::createSystemTypefaceFor (embedded::uiFontBold, embedded::uiFontBoldSize);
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
    return uiFont (points * 1.3333334f, bold);
}

int textPixelWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (font.getStringWidthFloat (text));
}
} // namespace plinova

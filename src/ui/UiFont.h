#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plinova
{
// The program's UI typeface is compiled in (Open Sans, regular and bold), so
// text measures the same on every machine. It stands in for the Windows
// system face "Segoe UI": fonts that name that face, the framework's default
// sans-serif face or this face itself resolve to it through
// PlinovaLookAndFeel::getTypefaceForFont.
// Characters the embedded face has no glyph for are drawn with the system's
// DejaVu Sans (package fonts-dejavu-core) when it is installed.
juce::Typeface::Ptr uiTypeface (bool bold);

// The DejaVu Sans file the UI typeface falls back to (its bold cut for bold
// text when installed).
juce::File uiFallbackFontFile (bool bold);

// The family name of the embedded face ("Open Sans").
juce::String uiTypefaceName();

// True when a font's typeface name is one the embedded face stands in for.
bool isUiTypefaceName (const juce::String& typefaceName);

// The UI font at a pixel height (a JUCE font height), plain or bold.
juce::Font uiFont (float pixelHeight, bool bold = false);

// The UI font at a size in points: height = points x 1.3333334 px.
juce::Font makeUiFont (float points, bool bold = false);

// The width a text takes in a font, in whole pixels rounded up.
int textPixelWidth (const juce::Font& font, const juce::String& text);
} // namespace plinova

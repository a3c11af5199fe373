#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// The program's logo as an SVG document (256 x 256 view box): a dark rounded
// square, a red ring open to the right and a play triangle.
extern const char* const appLogoSvg;

// A new drawable of the logo, or null when it does not parse.
std::unique_ptr<juce::Drawable> createAppLogoDrawable();
} // namespace plinova

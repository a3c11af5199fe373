#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// A drawable of an SVG document (the program's icons), read through the
// bounded XML reader; null when the text is not SVG it can read.
std::unique_ptr<juce::Drawable> drawableFromSvg (const char* svg, size_t size);
std::unique_ptr<juce::Drawable> drawableFromSvg (const char* svg);
} // namespace plinova

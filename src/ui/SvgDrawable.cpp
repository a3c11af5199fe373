/*
 * Parses SVG bytes with the bounded XML reader and builds a drawable from the result; the reader's
 * reason stays local, so callers just get null.
 */
#include "ui/SvgDrawable.h"

#include "platform/BoundedXml.h"

#include <cstring>

namespace plinova
{
std::unique_ptr<juce::Drawable> drawableFromSvg (const char* svg, size_t size)
{
    juce::String why;
    if (const auto xml = boundedXml::parseBytes (svg, size, why))
        return juce::Drawable::createFromSVG (*xml);
    return {};
}

std::unique_ptr<juce::Drawable> drawableFromSvg (const char* svg)
{
    return svg != nullptr ? drawableFromSvg (svg, std::strlen (svg)) : nullptr;
}
} // namespace plinova

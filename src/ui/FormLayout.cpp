/*
 * Measures wrapped text and stacks captioned fields down a form, each call of layoutLabelledField
 * leaving in the area what the next one may use.
 */
#include "ui/FormLayout.h"

#include "ui/FormStyling.h"

namespace plinova
{
int measureTextHeight (const juce::String& text, const juce::Font& font, int width)
{
    const auto prepared = text.replace (juce::String::fromUTF8 ("\xe2\x9a\xa0"), "    ");
    juce::GlyphArrangement glyphs;
    // The huge height, 1000 lines and a minimum scale of 1 let the text wrap freely instead of
    // being squeezed or cut short.
    glyphs.addFittedText (font, prepared, 0.0f, 0.0f, (float) juce::jmax (1, width), 100000.0f,
                          juce::Justification::topLeft, 1000, 1.0f);
    return juce::roundToInt (glyphs.getBoundingBox (0, -1, true).getHeight());
}

juce::Rectangle<int> layoutLabelledField (juce::Rectangle<int>& area, juce::Label& caption,
                                          juce::Component& field, int fieldHeight)
{
    form::configureFieldCaption (caption);
    // Each step is capped by the height left, so a short area yields empty bounds, not negative
    // ones.
    caption.setBounds (area.removeFromTop (juce::jmin (18, area.getHeight())));
    area.removeFromTop (juce::jmin (4, area.getHeight()));
    const auto fieldBounds = area.removeFromTop (juce::jmin (fieldHeight, area.getHeight()));
    field.setBounds (fieldBounds);
    area.removeFromTop (juce::jmin (14, area.getHeight()));
    return fieldBounds;
}
} // namespace plinova

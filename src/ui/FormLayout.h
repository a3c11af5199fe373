#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// Height in px of `text` wrapped to `width` (at least 1) in `font`; every
// warning sign counts as four spaces. 0 for an empty text.
int measureTextHeight (const juce::String& text, const juce::Font& font, int width);

// Places a caption (styled as a field caption) and a field below it,
// consuming `area` from the top: caption 18 px, gap 4, field `fieldHeight`,
// gap 14 (each at most what remains). Answers the field's bounds.
juce::Rectangle<int> layoutLabelledField (juce::Rectangle<int>& area, juce::Label& caption,
                                          juce::Component& field, int fieldHeight);
} // namespace plinova

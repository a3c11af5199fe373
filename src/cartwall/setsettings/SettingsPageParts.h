#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
class TriggerTile;

// Pieces the Set settings window and the Bank settings dialog share.

// Sets the text, styles the label and adds it to the parent (visible or not).
void addStyledLabel (juce::Component& parent, juce::Label& label, const juce::String& text, void (*style) (juce::Label&),
                     bool visible = true);
// The height the label's text needs when wrapped to the width, border included;
// 0 for an empty text.
int wrappedLabelHeight (const juce::Label& label, int width);
// The window frame: the tab column above the 52 px footer, its divider and the
// footer's top line.
void paintSettingsFrame (juce::Graphics& g, int width, int height);
// A package page: title 24, gap 10, section 18, gap 6, description 44, gap 18;
// answers the area left for the buttons.
juce::Rectangle<int> layoutPackagePageTexts (juce::Rectangle<int> area, juce::Label& title, juce::Label& section,
                                             juce::Label& description);
// An audio page: title 24, gap 10, the section (up to 160 px) with the status
// text to its right, gap 6, the route cards 64 px high.
void layoutRoutingPage (juce::Rectangle<int> area, juce::Label& title, juce::Label& section, juce::Label& status,
                        juce::Component& selector);
// The MIDI square of a trigger page: listening, no note, or the note and its channel.
void showMidiTrigger (TriggerTile& tile, bool listening, int note, int channel);
} // namespace plinova

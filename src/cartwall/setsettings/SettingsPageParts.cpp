#include "cartwall/setsettings/SettingsPageParts.h"

#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/TriggerTile.h"
#include "ui/ActivePalette.h"

namespace plinova
{
void addStyledLabel (juce::Component& parent, juce::Label& label, const juce::String& text, void (*style) (juce::Label&),
                     bool visible)
{
    label.setText (text, juce::dontSendNotification);
    style (label);
    if (visible)
        parent.addAndMakeVisible (label);
    else
        parent.addChildComponent (label);
}

int wrappedLabelHeight (const juce::Label& label, int width)
{
    if (label.getText().isEmpty() || width <= 0)
        return 0;
    // The label draws inside its border, in its own font.
    const auto border = label.getBorderSize();
    juce::AttributedString text;
    text.append (label.getText(), label.getFont());
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (text, (float) std::max (1, width - border.getLeftAndRight()));
    return (int) std::ceil (layout.getHeight()) + border.getTopAndBottom() + 2;
}

void paintSettingsFrame (juce::Graphics& g, int width, int height)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    const int footerTop = std::max (0, height - 52);
    g.setColour (paletteColour (ThemeRole::sidebarBackground));
    g.fillRect (0, 0, 170, footerTop);
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (170, 0, 1, footerTop);
    g.fillRect (0, footerTop, width, 1);
}

juce::Rectangle<int> layoutPackagePageTexts (juce::Rectangle<int> area, juce::Label& title, juce::Label& section,
                                             juce::Label& description)
{
    title.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    section.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    description.setBounds (area.removeFromTop (44));
    area.removeFromTop (18);
    return area;
}

void layoutRoutingPage (juce::Rectangle<int> area, juce::Label& title, juce::Label& section, juce::Label& status,
                        juce::Component& selector)
{
    title.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    auto line = area.removeFromTop (18);
    section.setBounds (line.removeFromLeft (std::min (160, line.getWidth())));
    status.setBounds (line);
    area.removeFromTop (6);
    selector.setBounds (area.removeFromTop (64));
}

void showMidiTrigger (TriggerTile& tile, bool listening, int note, int channel)
{
    tile.setLearnCaption (listening ? "Listening..." : "Learn");
    if (listening)
        tile.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "press a pad", true);
    else if (note < 0)
        tile.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\x94"), "not set", true);
    else
        tile.setDisplay (midiNoteName (note), midiChannelText (channel), false);
}
} // namespace plinova

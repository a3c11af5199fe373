/*
 * Turns clicks on two cards into an output route and reports it. A click picks the next route from
 * the current one, and the change is stored, shown on the cards and then passed to the callback.
 * Three routes are possible: Master alone, Master with headphone cue, and Phone alone, so at least
 * one card is always part of the route.
 */
#include "cartwall/editor/OutputRoutingSelector.h"

namespace plinova
{
namespace
{
const char* speakerSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000000" d="M3 9v6h4l5 4V5L7 9H3zm12.5 3a4.5 4.5 0 0 0-2.5-4v8a4.5 4.5 0 0 0 2.5-4zM13 3.2v2.1a7 7 0 0 1 0 13.4v2.1a9 9 0 0 0 0-17.6z"/></svg>)";
const char* headphonesSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000000" d="M12 3a9 9 0 0 0-9 9v7a2 2 0 0 0 2 2h3v-8H5v-1a7 7 0 0 1 14 0v1h-3v8h3a2 2 0 0 0 2-2v-7a9 9 0 0 0-9-9z"/></svg>)";
} // namespace

OutputRoutingSelector::OutputRoutingSelector (const juce::String& name)
{
    setName (name);
    master.setComponentID (name + "-routing-master");
    phone.setComponentID (name + "-routing-phone");
    master.setIconSvg (speakerSvg, 32);
    phone.setIconSvg (headphonesSvg, 32);
    master.setTexts ("Master", {}, {});
    phone.setTexts ("Phone", {}, {});
    // From Phone alone this adds Master and keeps the headphones; from both it leaves Phone alone.
    // With Master alone nothing happens, as no output would remain.
    master.onClick = [this]
    {
        if (outputBus == 1)
            changeTo (0, true);
        else if (cueToHeadphones)
            changeTo (1, false);
    };
    phone.onClick = [this]
    {
        if (outputBus == 1)
            changeTo (0, false);
        else
            changeTo (0, ! cueToHeadphones);
    };
    addAndMakeVisible (master);
    addAndMakeVisible (phone);
    refreshSelection();
}

void OutputRoutingSelector::setDeviceLabels (const juce::String& masterDevice, const juce::String& phoneDevice)
{
    master.setTexts ("Master", masterDevice, {});
    phone.setTexts ("Phone", phoneDevice, {});
}

// Any bus but 1 becomes 0. The cards keep their old look until refreshSelection() runs.
void OutputRoutingSelector::setRoute (int bus, bool headphones)
{
    outputBus = bus == 1 ? 1 : 0;
    cueToHeadphones = outputBus == 1 ? false : headphones;
}

void OutputRoutingSelector::refreshSelection()
{
    master.setSelected (outputBus == 0);
    phone.setSelected (outputBus == 1 || cueToHeadphones);
}

void OutputRoutingSelector::changeTo (int bus, bool headphones)
{
    setRoute (bus, headphones);
    refreshSelection();
    if (onChange)
        onChange (outputBus, cueToHeadphones);
}

void OutputRoutingSelector::resized()
{
    auto area = getLocalBounds();
    // An odd leftover pixel widens the gap: a width of 209 gives two cards of 100 and a gap of 9.
    const int w = (area.getWidth() - 8) / 2;
    master.setBounds (area.removeFromLeft (w));
    phone.setBounds (area.removeFromRight (w));
}
} // namespace plinova

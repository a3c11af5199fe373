/*
 * Offers two cards that together choose between master only, master with headphone cue, and phone
 * only. The state is the pair route and cueToHeadphones; clicks compute the next pair and pass it
 * to setSelection, which normalises it, updates the cards and notifies the owner.
 */
#include "settings/OutputRoutingSelector.h"

#include "settings/AudioIcons.h"

namespace plinova
{
void OutputRoutingSelector::RouteCardButton::setTitle (const juce::String& text)
{
    titleText = text;
    // setTexts takes both texts at once, so each setter sends the other one again from its stored
    // copy.
    setTexts (titleText, deviceText, {});
}

void OutputRoutingSelector::RouteCardButton::setDeviceText (const juce::String& text)
{
    deviceText = text;
    setTexts (titleText, deviceText, {});
}

OutputRoutingSelector::OutputRoutingSelector (const juce::String& prefix)
{
    master.setIconSvg (audioicons::speaker, 32);
    phone.setIconSvg (audioicons::headphones, 32);
    master.setTitle ("Master");
    phone.setTitle ("Phone");
    setIdPrefix (prefix);
    master.onClick = [this]
    {
        // From phone only, a click on Master adds it and gives both; from both, it leaves phone
        // only. With master alone it does nothing, so one card always stays lit.
        if (route == 1)
            setSelection (0, true, true);
        else if (cueToHeadphones)
            setSelection (1, false, true);
    };
    phone.onClick = [this]
    {
        // If Phone is lit, the click returns to master only; otherwise it adds the cue to the
        // master route.
        if (route == 1 || cueToHeadphones)
            setSelection (0, false, true);
        else
            setSelection (0, true, true);
    };
    addAndMakeVisible (master);
    addAndMakeVisible (phone);
    // The cards need this first update because setSelection returns early when the state is
    // unchanged.
    refreshSelection();
}

void OutputRoutingSelector::setIdPrefix (const juce::String& prefix)
{
    idPrefix = prefix;
    setName (prefix);
    master.setComponentID (prefix + "-routing-master");
    phone.setComponentID (prefix + "-routing-phone");
}

void OutputRoutingSelector::setDeviceLabels (const juce::String& masterText, const juce::String& phoneText)
{
    masterDeviceText = masterText;
    phoneDeviceText = phoneText;
    // Only the displayed text is trimmed or replaced; the members keep the strings as given.
    const auto shown = [] (const juce::String& t) { return t.trim().isEmpty() ? juce::String ("No device set") : t.trim(); };
    master.setDeviceText (shown (masterText));
    phone.setDeviceText (shown (phoneText));
}

void OutputRoutingSelector::setSelection (int newRoute, bool newCue, bool notify)
{
    // Cue has a meaning only beside the master route, so (1, true) becomes (1, false). Any route
    // other than 1 counts as 0.
    if (newRoute == 1)
        newCue = false;
    else
        newRoute = 0;
    if (newRoute == route && newCue == cueToHeadphones)
        return;
    route = newRoute;
    cueToHeadphones = newCue;
    refreshSelection();
    if (! notify)
        return;
    if (onSelectionChanged)
        onSelectionChanged (selection());
    // onRouteChanged is a fallback, called only when onRouteAndCueChanged is not set. The state is
    // already stored, so callbacks read the new values.
    if (onRouteAndCueChanged)
        onRouteAndCueChanged (route, cueToHeadphones);
    else if (onRouteChanged)
        onRouteChanged (route);
}

void OutputRoutingSelector::refreshSelection()
{
    const bool masterOn = route == 0;
    const bool phoneOn = route == 1 || (route == 0 && cueToHeadphones);
    if (master.isSelected() != masterOn)
        master.setSelected (masterOn);
    if (phone.isSelected() != phoneOn)
        phone.setSelected (phoneOn);
}

void OutputRoutingSelector::resized()
{
    auto area = getLocalBounds();
    // A width of 309 gives Master 150; Phone takes the remaining 151, including the odd pixel.
    const int w = (area.getWidth() - 8) / 2;
    master.setBounds (area.removeFromLeft (w));
    area.removeFromLeft (8);
    phone.setBounds (area);
}
} // namespace plinova

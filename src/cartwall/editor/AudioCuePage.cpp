/*
 * Edits one cart in place, through a reference the caller owns: gain, normalisation and output
 * routing can change, while the file path is shown as text. The gain slider and the toggle write
 * straight into the cart and then call onChanged. A routing choice takes a longer path:
 * routingChosen stores it and decides between inherit and override, refreshRoutingDisplay brings
 * the selector and status text into line, and then both callbacks run. The inherited routing is
 * fixed at construction, so a change to it needs a new page.
 */
#include "cartwall/editor/AudioCuePage.h"

#include "platform/PathLength.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
// An inherited phone bus forces the inherited headphone flag to false. The cart's own flag is
// treated the same way below, so two phone routings compare equal whatever flag came in with them.
AudioCuePage::AudioCuePage (Cart& c, int inheritedOutputBus, bool inheritedHeadphones, const juce::String& masterDevice,
                            const juce::String& phoneDevice, std::function<void()> changed, std::function<void()> routingChanged)
    : cart (c),
      inheritedIsPhone (inheritedOutputBus == OutputBus::phone),
      inheritedCueToHeadphones (inheritedOutputBus == OutputBus::phone ? false : inheritedHeadphones),
      masterDeviceName (masterDevice),
      phoneDeviceName (phoneDevice),
      onChanged (std::move (changed)),
      onRoutingChanged (std::move (routingChanged))
{
    titleLabel.setText ("Audio", juce::dontSendNotification);
    form::configurePageTitle (titleLabel);
    for (auto& [label, text] : { std::pair<juce::Label*, const char*> { &fileCaption, "Audio File" },
                                 { &volumeCaption, "Volume" },
                                 { &outputCaption, "Audio Output" } })
    {
        label->setText (text, juce::dontSendNotification);
        form::configureSectionTitle (*label);
        label->setBorderSize ({});
    }
    // A path over the length limit is replaced by the reason it is refused, and an empty one by
    // "(none)", so the label text isn't necessarily a usable path.
    filePathLabel.setText (cart.filePath.isEmpty()            ? juce::String ("(none)")
                           : fitsPathLength (cart.filePath) ? cart.filePath
                                                            : overlongPathReason (cart.filePath, "A path"),
                           juce::dontSendNotification);
    form::configureFieldLabel (filePathLabel);

    gainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    gainSlider.setRange (-60.0, 12.0, 0.1);
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 22);
    // The range is set first because the slider clamps its value to it: a stored gain of 15 dB
    // shows as 12, while the cart keeps 15 until the slider moves. The value goes in before the
    // handler is attached and without notification, so opening the page doesn't count as an edit.
    gainSlider.setValue (cart.gainDb, juce::dontSendNotification);
    gainSlider.onValueChange = [this]
    {
        cart.gainDb = (float) gainSlider.getValue();
        if (onChanged)
            onChanged();
    };

    normalisationToggle.setButtonText ("Normalisation (toward the preset's LUFS target)");
    normalisationToggle.setToggleState (cart.normalisationEnabled, juce::dontSendNotification);
    normalisationToggle.onClick = [this]
    {
        cart.normalisationEnabled = normalisationToggle.getToggleState();
        if (onChanged)
            onChanged();
    };

    form::configureSectionTitle (routingStatusLabel);
    routingStatusLabel.setJustificationType (juce::Justification::centredRight);
    routingStatusLabel.getProperties().remove (componentProperties::textRole); // coloured by refreshRoutingDisplay

    routingSelector.setDeviceLabels (masterDeviceName, phoneDeviceName);
    routingSelector.onRouteAndCueChanged = [this] (int bus, bool headphones) { routingChosen (bus, headphones); };

    for (juce::Component* child : std::initializer_list<juce::Component*> { &titleLabel, &fileCaption, &filePathLabel, &volumeCaption,
                                                                            &gainSlider, &normalisationToggle, &outputCaption,
                                                                            &routingStatusLabel, &routingSelector })
        addAndMakeVisible (child);
    refreshRoutingDisplay();
}

void AudioCuePage::routingChosen (int bus, bool headphones)
{
    // Any bus value other than phone is stored as master, and phone always drops the headphone
    // cue.
    cart.outputBus = bus == OutputBus::phone ? OutputBus::phone : OutputBus::master;
    cart.cueToHeadphones = cart.outputBus == OutputBus::phone ? false : headphones;
    const int inheritedBus = inheritedIsPhone ? OutputBus::phone : OutputBus::master;
    // Both bus and flag must match to fall back to inherit. With master and headphones on
    // inherited, choosing master with headphones off gives an override, and choosing master with
    // headphones on again returns to inherit.
    const bool sameAsInherited = cart.outputBus == inheritedBus && cart.cueToHeadphones == inheritedCueToHeadphones;
    cart.routingMode = sameAsInherited ? SettingState::inherit : SettingState::override;
    refreshRoutingDisplay();
    // The cart and the display are both settled before the callbacks run, so a host that reads the
    // cart from either one sees the final routing mode.
    if (onRoutingChanged)
        onRoutingChanged();
    if (onChanged)
        onChanged();
}

// Works out the routing in effect and shows it. It can also write to the cart: an override equal
// to the inherited routing is turned back into inherit. The constructor calls it, so building the
// page may change routingMode without any callback.
void AudioCuePage::refreshRoutingDisplay()
{
    const int inheritedBus = inheritedIsPhone ? OutputBus::phone : OutputBus::master;
    bool overrides = cart.routingMode == SettingState::override;
    const int cartBus = cart.outputBus == OutputBus::phone ? OutputBus::phone : OutputBus::master;
    const bool cartHeadphones = cartBus == OutputBus::phone ? false : cart.cueToHeadphones;
    if (overrides && cartBus == inheritedBus && cartHeadphones == inheritedCueToHeadphones)
    {
        cart.routingMode = SettingState::inherit;
        overrides = false;
    }

    // While inheriting, the cart's stored bus and flag are ignored and may differ from what is
    // shown.
    const int shownBus = overrides ? cartBus : inheritedBus;
    const bool shownHeadphones = shownBus == OutputBus::phone ? false : (overrides ? cartHeadphones : inheritedCueToHeadphones);
    if (routingSelector.route != shownBus || routingSelector.cueToHeadphones != shownHeadphones)
        routingSelector.setSelection (shownBus, shownHeadphones, false);
    routingSelector.refreshSelection();

    routingStatusLabel.setText (overrides ? "Cue override" : "Inherited from Bank", juce::dontSendNotification);
    routingStatusLabel.setColour (juce::Label::textColourId, paletteColour (overrides ? ThemeRole::accent : ThemeRole::textSecondary));
}

// Stacks the rows downwards from a 16 pixel margin. The fixed heights and gaps add up to 272, so
// the page needs 304 pixels with both margins; a new row has to fit in what the editor leaves, 444
// at its default size.
void AudioCuePage::resized()
{
    auto area = getLocalBounds().reduced (16);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    fileCaption.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    filePathLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (14);
    volumeCaption.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    gainSlider.setBounds (area.removeFromTop (26));
    area.removeFromTop (6);
    normalisationToggle.setBounds (area.removeFromTop (22));
    area.removeFromTop (16);
    auto statusRow = area.removeFromTop (14);
    outputCaption.setBounds (statusRow.removeFromLeft (160));
    statusRow.removeFromLeft (16);
    routingStatusLabel.setBounds (statusRow);
    area.removeFromTop (6);
    routingSelector.setBounds (area.removeFromTop (64));
}
} // namespace plinova

/*
 * Lets the user enable two output buses and choose where each one goes. Each row writes the enable
 * switch and the channel pair straight into the shared BusRouting, while a choice of device goes
 * through the access callbacks. After a user change the row calls its onChanged_, which the page
 * passes on to its owner. The page and its rows hold BusRouting by reference, so it must outlive
 * them.
 */
#include "settings/OutputRoutingPage.h"

#include "engine/BusRouting.h"
#include "settings/AudioIcons.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/SvgDrawable.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
OutputRoutingPage::Row::Row (int bus, BusRouting& routing, std::function<int()> outputChannelCount, std::function<void()> onChanged,
                             AuxDeviceRouteAccess access)
    : bus_ (bus), routing_ (routing), outputChannelCount_ (std::move (outputChannelCount)), onChanged_ (std::move (onChanged)),
      access_ (std::move (access)), iconSvg_ (bus == 1 ? audioicons::headphones : audioicons::speaker)
{
    title_.setText (bus == 1 ? juce::String ("Headphones / Cue") : nameForOutputBus (bus), juce::dontSendNotification);
    title_.setFont (uiFont (16.0f, true));
    title_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textPrimary));
    title_.setJustificationType (juce::Justification::centredLeft);
    title_.setBorderSize ({});
    addAndMakeVisible (title_);

    badge_.setText (bus == 0 ? "PRIMARY" : "SEND", juce::dontSendNotification);
    form::configureSectionTitle (badge_);
    badge_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textSecondary));
    badge_.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (badge_);

    enable_.setClickingTogglesState (true);
    enable_.setTooltip ("Enable or mute this output bus.");
    // The switch takes its first state from the routing without a notification, so building the
    // row does not count as a user change.
    enable_.setToggleState (routing_.enabled[(size_t) bus_].load(), juce::dontSendNotification);
    enable_.onClick = [this]
    {
        routing_.enabled[(size_t) bus_] = enable_.getToggleState();
        if (onChanged_)
            onChanged_();
    };
    addAndMakeVisible (enable_);

    caption_.setText ("Output pair", juce::dontSendNotification);
    form::configureHint (caption_);
    caption_.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (caption_);

    // Bus 0 always chooses a channel pair. Another bus chooses a device, but only if the owner
    // supplied a way to route it; otherwise it gets the pair box too. The flag is fixed here, and
    // only the chosen box is made visible and given a handler.
    usesDeviceBox_ = bus_ != 0 && access_.routeBusToDevice != nullptr;
    if (usesDeviceBox_)
    {
        form::configureComboBox (deviceBox_);
        deviceBox_.setTextWhenNothingSelected ("Primary (same device)");
        deviceBox_.onChange = [this] { deviceChosen(); };
        addAndMakeVisible (deviceBox_);
    }
    else
    {
        form::configureComboBox (pairBox_);
        pairBox_.setTextWhenNothingSelected ("No available output pair");
        pairBox_.onChange = [this] { pairChosen(); };
        addAndMakeVisible (pairBox_);
    }
    refreshOptions();
}

// Refills the box that is in use and restores the selection from the current state. Everything is
// done without notifications; otherwise a refresh would run the choice handlers and write the
// routing again.
void OutputRoutingPage::Row::refreshOptions()
{
    const auto b = (size_t) bus_;
    if (usesDeviceBox_)
    {
        const auto primary = access_.primaryDeviceName ? access_.primaryDeviceName() : juce::String();
        const auto current = access_.auxDeviceForBus ? access_.auxDeviceForBus (bus_) : juce::String();
        deviceBox_.clear (juce::dontSendNotification);
        deviceIds_.clear();
        // Item 1 stands for the primary device and names the channels the bus has there: a start
        // channel of 2 reads "Ch 3/4".
        const int start = routing_.startChannel[b].load();
        deviceBox_.addItem (start == 0 ? juce::String ("Primary (Out 1/2)")
                                       : "Primary (Same Device, Ch " + juce::String (start + 1) + "/" + juce::String (start + 2) + ")",
                            1);
        // Auxiliary devices get ids from 2 up. With the primary device A and a list of A, B and C,
        // B becomes 2 and C becomes 3. If the current device is empty or no longer listed,
        // selectId stays 1 and the primary entry is shown.
        int id = 2, selectId = 1;
        if (access_.listAuxDevices)
            for (const auto& name : access_.listAuxDevices())
            {
                // The primary device is skipped because item 1 already stands for it.
                if (name.isEmpty() || name == primary)
                    continue;
                // The map keeps the name exactly as listed, since the text shown may be trimmed or
                // replaced and could not be used to route the bus.
                deviceIds_[id] = name;
                deviceBox_.addItem (name == "Primary Sound Driver" ? juce::String ("Windows Default Output Device") : name.trim(), id);
                if (name == current)
                    selectId = id;
                ++id;
            }
        deviceBox_.setSelectedId (selectId, juce::dontSendNotification);
        return;
    }

    const int c = outputChannelCount_ ? outputChannelCount_() : 0;
    const auto primary = access_.primaryDeviceName ? access_.primaryDeviceName().trim() : juce::String();
    pairBox_.clear (juce::dontSendNotification);
    // A pair is offered only if the device has both of its channels: 6 channels give Out 1/2, 3/4
    // and 5/6 with ids 1 to 3. An odd last channel is left out, and there are at most eight pairs.
    for (int k = 0; k < 8; ++k)
        if (c >= 2 * k + 2)
            pairBox_.addItem ("Out " + juce::String (2 * k + 1) + "/" + juce::String (2 * k + 2) + (primary.isNotEmpty() ? " - " + primary : juce::String()),
                              k + 1);
    const int start = routing_.startChannel[b].load();
    // Only a stereo route that starts on an even channel and fits the device matches an item;
    // start 2 selects id 2, "Out 3/4". In other cases id 0 clears the selection and the box shows
    // its placeholder, while the stored routing stays as it is.
    if (routing_.channelCount[b].load() == 2 && start >= 0 && start % 2 == 0 && c >= start + 2)
        pairBox_.setSelectedId (start / 2 + 1, juce::dontSendNotification);
    else
        pairBox_.setSelectedId (0, juce::dontSendNotification);
}

void OutputRoutingPage::Row::pairChosen()
{
    const int id = pairBox_.getSelectedId();
    if (id > 0)
    {
        // The reverse of the id rule in refreshOptions: id 3 gives start channel 4. The limit of 7
        // matches the eight pairs offered there.
        routing_.startChannel[(size_t) bus_] = 2 * juce::jmin (id - 1, 7);
        routing_.channelCount[(size_t) bus_] = 2;
    }
    if (onChanged_)
        onChanged_();
}

void OutputRoutingPage::Row::deviceChosen()
{
    const int id = deviceBox_.getSelectedId();
    // The name stays empty for item 1, which is how a return to the primary device is passed on.
    juce::String name;
    if (id >= 2)
        if (auto it = deviceIds_.find (id); it != deviceIds_.end())
            name = it->second;
    // The callback needs no null check, because this handler is installed only when it exists. If
    // it reports failure, the options are read again so that the box does not keep showing a
    // device that was not taken.
    if (! access_.routeBusToDevice (bus_, name))
        refreshOptions();
    if (onChanged_)
        onChanged_();
}

// Called from each paint, so a theme change is picked up at the next repaint; the early return
// avoids parsing the SVG when the colour is the same.
void OutputRoutingPage::Row::refreshIcon()
{
    const auto colour = paletteColour (ThemeRole::textPrimary);
    if (icon_ != nullptr && iconColour_ == colour)
        return;
    // The drawable is built anew for every colour, because replaceColour looks for the original
    // dark shades and these are gone after the first replacement.
    if (auto drawable = drawableFromSvg (iconSvg_))
    {
        icon_ = std::move (drawable);
        icon_->replaceColour (juce::Colours::black, colour);
        icon_->replaceColour (juce::Colour (0xff1d1d1b), colour);
    }
    iconColour_ = colour;
}

void OutputRoutingPage::Row::paint (juce::Graphics& g)
{
    refreshIcon();
    g.setColour (paletteColour (ThemeRole::border));
    g.drawRect (getLocalBounds(), 1);
    if (icon_ != nullptr)
        icon_->drawWithin (g, juce::Rectangle<float> (14.0f, (float) (getHeight() - 40) / 2.0f, 40.0f, 40.0f), juce::RectanglePlacement::centred, 1.0f);
}

void OutputRoutingPage::Row::resized()
{
    // Title and badge sit at the top, the caption and the box at the bottom. At the page's row
    // height of 72 the box covers y 36 to 64 and the caption 43 to 57, so both centre on 50. The
    // box ends 14 pixels from the right edge.
    const int w = getWidth(), h = getHeight();
    title_.setBounds (64, 16, 160, 18);
    caption_.setBounds (64, h - 29, 160, 14);
    enable_.setBounds (w - 52, 9, 34, 18);
    badge_.setBounds (w - 126, 9, 62, 18);
    (usesDeviceBox_ ? static_cast<juce::Component&> (deviceBox_) : pairBox_).setBounds (224, h - 36, w - 238, 28);
}

OutputRoutingPage::OutputRoutingPage (BusRouting& routing, std::function<int()> outputChannelCount, std::function<void()> onRoutingChanged,
                                      AuxDeviceRouteAccess access)
    : routing_ (routing), outputChannelCount_ (std::move (outputChannelCount)), onRoutingChanged_ (std::move (onRoutingChanged)),
      access_ (std::move (access))
{
    title_.setText ("Output Buses", juce::dontSendNotification);
    form::configureSectionTitle (title_);
    addAndMakeVisible (title_);
    description_.setText ("Map each logical bus to a stereo output pair on the selected audio device. Headphones is a parallel cue/PFL send, "
                          "played alongside the primary bus when a cart's \"Cue to headphones\" is on. Routing is per-app and survives Set switches.",
                          juce::dontSendNotification);
    form::configureDescription (description_);
    addAndMakeVisible (description_);

    // Only the first two of the six slots are filled, so code that walks rows_ has to expect null.
    for (int bus = 0; bus <= 1; ++bus)
    {
        // The row's callback captures the page, which is valid because the page owns the row. It
        // reads onRoutingChanged_ at the time of the change.
        rows_[(size_t) bus] = std::make_unique<Row> (bus, routing_, outputChannelCount_, [this]
        {
            if (onRoutingChanged_)
                onRoutingChanged_();
        }, access_);
        addAndMakeVisible (*rows_[(size_t) bus]);
    }

    footer_.setText ("Per-bus processing presets coming later.", juce::dontSendNotification);
    form::configureDescription (footer_);
    addAndMakeVisible (footer_);
}

void OutputRoutingPage::resized()
{
    auto inner = getLocalBounds().reduced (16);
    // 232 is the sum of the parts below: 20 + 4 + 46 + 10 for the texts, then 72 + 8 + 72 for two
    // rows. A third row would need a larger value, or it would get no height.
    auto header = inner.removeFromTop (juce::jmin (getHeight() - 32, 232));
    title_.setBounds (header.removeFromTop (20));
    header.removeFromTop (4);
    description_.setBounds (header.removeFromTop (juce::jmin (46, header.getHeight())));
    header.removeFromTop (juce::jmin (10, header.getHeight()));
    bool first = true;
    for (auto& r : rows_)
    {
        if (r == nullptr)
            continue;
        if (! first)
            header.removeFromTop (juce::jmin (8, header.getHeight()));
        first = false;
        r->setBounds (header.removeFromTop (juce::jmin (72, header.getHeight())));
    }
    inner.removeFromTop (juce::jmin (8, inner.getHeight()));
    footer_.setBounds (inner.removeFromTop (juce::jmin (20, inner.getHeight())));
}
} // namespace plinova

/*
 * Shows the output configuration cards, the preferred device row and the device selector, and
 * keeps no copy of the settings behind them. State is read through the callbacks in access_, where
 * an unset callback counts as an empty name, zero or false. A click writes through the same
 * callbacks and then runs the matching refresh, and a timer runs both refreshes twice a second so
 * that changes made elsewhere appear too. The selector sits in a viewport, and its resize events
 * lead back to the layout, which a flag keeps from re-entering itself.
 */
#include "settings/AudioPage.h"

#include "settings/AudioIcons.h"
#include "settings/PlinovaAudioDeviceSelector.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/FormStyling.h"

namespace plinova
{
// The body has to read access_, since the parameter has been moved from by then.
AudioPage::AudioPage (juce::AudioDeviceManager& manager, AudioProfileAccess access)
    : access_ (std::move (access))
{
    preferredCaption_.setText ("Preferred Device", juce::dontSendNotification);
    form::configureHint (preferredCaption_);
    form::configureFieldLabel (preferredValue_);
    currentCaption_.setText ("Current Device", juce::dontSendNotification);
    form::configureHint (currentCaption_);
    form::configureFieldLabel (currentValue_);
    addAndMakeVisible (preferredCaption_);
    addAndMakeVisible (preferredValue_);
    addChildComponent (currentCaption_);
    addChildComponent (currentValue_);

    setCurrent_.onClick = [this]
    {
        if (access_.setCurrentAsPreferred)
            access_.setCurrentAsPreferred();
        refreshDeviceLabels();
    };
    clear_.onClick = [this]
    {
        if (access_.clearPreferred)
            access_.clearPreferred();
        refreshDeviceLabels();
    };
    rescan_.onClick = [this]
    {
        if (access_.rescanDevices)
            access_.rescanDevices();
        refreshDeviceLabels();
    };
    addAndMakeVisible (setCurrent_);
    addAndMakeVisible (clear_);
    addAndMakeVisible (rescan_);

    configTitle_.setText ("Output Configuration", juce::dontSendNotification);
    form::configureSectionTitle (configTitle_);
    configDescription_.setText ("Choose an output configuration, then select the driver and outputs below.", juce::dontSendNotification);
    form::configureDescription (configDescription_);
    hardwareTitle_.setText ("Hardware", juce::dontSendNotification);
    form::configureSectionTitle (hardwareTitle_);
    addAndMakeVisible (configTitle_);
    addAndMakeVisible (configDescription_);
    addAndMakeVisible (hardwareTitle_);

    // The three arrays follow the values of OutputConfiguration: a click casts index i to that
    // enum, so entry 2 must stay the Dual Mono one.
    const char* titles[] = { "Speaker Only", "Speaker + Headphones / Cue", "Dual Mono Jack" };
    const char* subtitles[] = { "Master only. Cue send off.", "Master plus Cue send.", "Master left, Cue right." };
    const char* icons[] = { audioicons::speaker, audioicons::headphones, audioicons::jackPlug };
    for (int i = 0; i < 3; ++i)
    {
        auto& c = cards_[(size_t) i];
        c.setTexts (titles[i], subtitles[i], {});
        c.setIconSvg (icons[i], 40);
        c.setInsets (16, 8);
        c.onClick = [this, i] { applyOutputConfiguration ((OutputConfiguration) i); };
        addAndMakeVisible (c);
    }

    selector_ = std::make_unique<PlinovaAudioDeviceSelector> (manager);
    selector_->operatorPickHook = access_.onOperatorPick;
    // False leaves the selector in the ownership of selector_; the viewport only shows it.
    hardwareViewport_.setViewedComponent (selector_.get(), false);
    hardwareViewport_.setScrollBarsShown (true, false);
    hardwareViewport_.setScrollBarThickness (10);
    addAndMakeVisible (hardwareViewport_);
    // The selector sizes itself when its device changes (more channels, other
    // controls): the page then decides again whether it scrolls.
    selector_->addComponentListener (this);

    // First fill, so the page does not wait half a second for the first timer tick.
    refreshOutputConfiguration();
    refreshDeviceLabels();
    startTimerHz (2);
}

// The listener and the viewport let go of the selector while it still exists; the members are
// destroyed only after this body.
AudioPage::~AudioPage()
{
    stopTimer();
    selector_->removeComponentListener (this);
    hardwareViewport_.setViewedComponent (nullptr, false);
}

void AudioPage::refreshDeviceLabels()
{
    const auto current = access_.currentDeviceLabel ? access_.currentDeviceLabel() : juce::String();
    const auto preferred = access_.preferredDeviceName ? access_.preferredDeviceName() : juce::String();
    const bool missing = access_.isPreferredDeviceMissing && access_.isPreferredDeviceMissing();

    currentValue_.setText (current.isNotEmpty() ? current : juce::String ("(none)"), juce::dontSendNotification);
    if (preferred.isNotEmpty())
    {
        preferredValue_.setText (preferred + (missing ? "   -  MISSING" : "   -  Known-Good"), juce::dontSendNotification);
        preferredValue_.setColour (juce::Label::textColourId, paletteColour (missing ? ThemeRole::accent : ThemeRole::textPrimary));
    }
    else
    {
        preferredValue_.setText ("(not set)", juce::dontSendNotification);
        preferredValue_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textFaint));
    }
    // There is nothing to clear without a preferred name, and nothing to prefer without a current
    // device.
    clear_.setEnabled (preferred.isNotEmpty());
    setCurrent_.setEnabled (current.isNotEmpty());
    rescan_.setEnabled (true);
}

void AudioPage::refreshOutputConfiguration()
{
    const int mode = access_.getOutputChannelMode ? access_.getOutputChannelMode() : 0;
    const bool phones = access_.isHeadphonesBusEnabled && access_.isHeadphonesBusEnabled();
    // Mode 1 with the headphones bus off gives `none` (-1), which equals no index below, so no
    // card is selected then.
    const auto configuration = outputConfigurationFor (mode, phones);
    for (int i = 0; i < 3; ++i)
    {
        const bool on = (int) configuration == i;
        // This runs on every timer tick, so a card is touched only when its state changes.
        if (cards_[(size_t) i].isSelected() != on)
            cards_[(size_t) i].setSelected (on);
    }
    // Dual Mono needs a left and a right output; with 0 or 1 active channels its card is disabled.
    const int channels = access_.activeOutputChannelCount ? access_.activeOutputChannelCount() : 0;
    cards_[2].setEnabled (channels > 1);
}

// Turns a configuration into two settings: Speaker Only is mode 0 with the headphones bus off,
// Speaker + Headphones is mode 0 with it on, and Dual Mono is mode 1 with it on.
void AudioPage::applyOutputConfiguration (OutputConfiguration configuration)
{
    const int n = access_.activeOutputChannelCount ? access_.activeOutputChannelCount() : 0;
    int mode = 0;
    bool phones = configuration != OutputConfiguration::speakerOnly;
    if (configuration == OutputConfiguration::dualMonoJack)
    {
        // The card's enabled state is only as fresh as the last refresh, and this method is
        // public, so the channel count is checked again. The early return leaves the mode and the
        // bus as they were.
        if (n < 2)
        {
            CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Dual Mono requires 2 output channels",
                                       "The current audio device exposes " + juce::String (n) + " output channel" + (n == 1 ? "" : "s")
                                           + ". Dual Mono sends Master to the left output and Phones/Cue to the right, so it needs at least 2 channels.",
                                       { "OK" }, nullptr);
            refreshOutputConfiguration();
            return;
        }
        mode = 1;
        phones = true;
    }
    if (access_.setOutputChannelMode)
        access_.setOutputChannelMode (mode);
    if (access_.setHeadphonesBusEnabled)
        access_.setHeadphonesBusEnabled (phones);
    // Reads the settings back, so the cards show what is now in force and not merely what was
    // clicked.
    refreshOutputConfiguration();
}

void AudioPage::timerCallback()
{
    refreshDeviceLabels();
    refreshOutputConfiguration();
    selector_->relabelDisabledItems();
}

void AudioPage::paint (juce::Graphics& g)
{
    // The rectangle is empty until resized() has placed the row.
    if (! deviceCard_.isEmpty())
    {
        g.setColour (paletteColour (ThemeRole::border));
        g.drawRect (deviceCard_, 1);
    }
}

void AudioPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    const int w = area.getWidth();
    configTitle_.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    configDescription_.setBounds (area.removeFromTop (20));
    area.removeFromTop (16);

    auto cardsRow = area.removeFromTop (72);
    // 52 is two margins of 16 plus two gaps of 10. A page 652 wide gives cards of 200 at x 16, 226
    // and 436, and the last one ends at the right margin.
    const int cardWidth = (getWidth() - 52) / 3;
    for (int i = 0; i < 3; ++i)
        cards_[(size_t) i].setBounds (cardsRow.getX() + i * (cardWidth + 10), cardsRow.getY(), cardWidth, 72);

    area.removeFromTop (16);
    deviceCard_ = area.removeFromTop (46).withWidth (w);
    auto inside = deviceCard_;
    const int x = inside.getX() + 10;
    preferredCaption_.setBounds (x, inside.getY() + 8, 116, 30);
    // 218 is the sum of the buttons and their gaps, 88 + 6 + 50 + 6 + 68. The value label gets the
    // room between the caption and this point, or 0 on a narrow page.
    auto buttons = juce::Rectangle<int> (inside.getRight() - 218, inside.getY() + 9, 218, 28);
    setCurrent_.setBounds (buttons.removeFromLeft (88));
    buttons.removeFromLeft (6);
    clear_.setBounds (buttons.removeFromLeft (50));
    buttons.removeFromLeft (6);
    rescan_.setBounds (buttons.removeFromLeft (68));
    const int valueX = preferredCaption_.getRight();
    preferredValue_.setBounds (valueX, inside.getY() + 9, juce::jmax (0, inside.getRight() - 218 - valueX), 28);
    currentCaption_.setBounds ({});
    currentValue_.setBounds ({});

    area.removeFromTop (14);
    hardwareTitle_.setBounds (area.removeFromTop (18));
    area.removeFromTop (2);
    hardwareViewport_.setBounds (area.withWidth (w));
    // Resizing the viewport does not set the selector's width, so that follows here.
    layoutSelector();
}

void AudioPage::layoutSelector()
{
    // setSize() below reaches componentMovedOrResized() before it returns, and that calls this
    // method again; the flag ends the inner call.
    if (layingOutSelector_)
        return;
    const juce::ScopedValueSetter<bool> laying (layingOutSelector_, true);
    // The selector takes the room's width and sets its own height from its
    // controls; when that is more than the room, the scroll bar takes its
    // width from the selector's.
    const int room = hardwareViewport_.getWidth();
    selector_->setSize (room, juce::jmax (1, selector_->getHeight()));
    // In a room of 500 by 400, a selector 700 high becomes 490 wide, beside the scroll bar of 10.
    if (selector_->getHeight() > hardwareViewport_.getHeight())
        selector_->setSize (juce::jmax (0, room - hardwareViewport_.getScrollBarThickness()), selector_->getHeight());
}

// Scrolling moves the selector without resizing it, so plain moves are ignored.
void AudioPage::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (&component == selector_.get() && wasResized)
        layoutSelector();
}
} // namespace plinova

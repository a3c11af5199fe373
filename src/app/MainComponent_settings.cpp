// MainComponent: stored application settings read at start-up and written
// back at shutdown.

#include "app/MainComponent.h"
#include "cartwall/midi/MidiBindingText.h"
#include "settings/AppSettingsKeys.h"

namespace plinova
{
// Copies stored settings into the component's members and controls, falling back to fixed defaults
// or leaving members alone when there is no settings file. The text-based loaders pass the stored
// string through a parser. The volume setters work the other way too: they apply a value to engine
// and knob, and write it back if asked.
void MainComponent::loadSidebarState()
{
    const bool available = settings_.getSettingsFile() != nullptr;
    const bool collapsed = available && settings_.getBool ("sidebar.collapsed", false);
    // With no stored swap, "right" here gives swapped = true and "left" gives false.
    const auto placement = available ? settings_.getString ("sidebar.state", "left") : juce::String ("left");
    // The older "sidebar.state" only gives the swap's default.
    const bool swapped = available && settings_.getBool ("sidebar.sidebars.swapped", placement == "right");
    // The two sidebars get opposite flags, so they can't end up on the same side.
    sidebar_.setSwapped (swapped);
    rightSidebar_.setSwapped (! swapped);
    rightSidebar_.swapButton().setActive (swapped);
    sidebar_.setCollapsed (collapsed);
}

void MainComponent::loadHotkeyMode()
{
    if (settings_.getSettingsFile() != nullptr)
        hotkeyMode_ = isPositionalHotkeyModeText (settings_.getString ("hotkey.mode", "off")) ? HotkeyMode::Positional
                                                                                              : HotkeyMode::Off;
}

void MainComponent::loadHotkeyPreset()
{
    if (settings_.getSettingsFile() != nullptr)
        hotkeyLayoutId_ = settings_.getString ("hotkeys.presetId", "qwerty");
}

// The layout is rebuilt even without a settings file, from the text the member already holds.
void MainComponent::loadCustomHotkeyLayout()
{
    if (settings_.getSettingsFile() != nullptr)
        customLayoutText_ = settings_.getString ("hotkeys.customLayout", {});
    customHotkeyLayout_ = makeCustomHotkeyLayout (customLayoutText_);
}

void MainComponent::loadMidiBindings()
{
    if (settings_.getSettingsFile() != nullptr)
        ccBindings_ = parseMidiBindings (settings_.getString ("midi.bindings", {}));
}

void MainComponent::loadSetTriggers()
{
    if (settings_.getSettingsFile() != nullptr)
        setTriggers_ = parseSetTriggers (settings_.getString ("set.triggers", {}));
}

// The value is limited to 0..1 first, so engine, knob and stored setting agree: 1.3 becomes 1.0 in
// all three. The knob is set without notification, so its listeners don't react to the change.
// Pass persist = false to leave the stored value alone.
void MainComponent::setMasterVolume (float value, bool persist)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    engine_.setMasterGain (value);
    toolbar_.masterKnob.setValue (value, juce::dontSendNotification);
    toolbar_.repaint();
    if (persist)
        settings_.setString ("app.master_volume", formatDecimalSetting (value));
}

void MainComponent::setPhoneVolume (float value, bool persist)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    engine_.setPhoneGain (value);
    toolbar_.phoneKnob.setValue (value, juce::dontSendNotification);
    toolbar_.repaint();
    if (persist)
        settings_.setString ("app.phone_volume", formatDecimalSetting (value));
}
} // namespace plinova

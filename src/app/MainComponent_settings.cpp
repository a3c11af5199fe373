// MainComponent: stored application settings read at start-up and written
// back at shutdown.

#include "app/MainComponent.h"
#include "cartwall/midi/MidiBindingText.h"

namespace plinova
{
void MainComponent::loadAudioDeviceState()
{
    // Device profiles, recovery, endpoint watching and the engine's device
    // callbacks, then the device from the saved "audioDeviceState".
    audioSession_.loadAudioDeviceState();
}

void MainComponent::saveAudioDeviceState()
{
    audioSession_.saveAudioDeviceState();
}

void MainComponent::loadSidebarState()
{
    sidebar_.setCollapsed (settings_.getBool ("sidebar.collapsed", false));
    rightSidebar_.setCollapsed (settings_.getBool ("sidebar.right.collapsed", false));
    // The older "sidebar.state" ("left" by default) only gives the swap's default.
    const bool swapped = settings_.getBool ("sidebar.sidebars.swapped", settings_.getString ("sidebar.state", "left") == "right");
    sidebar_.setSwapped (swapped);
    rightSidebar_.setSwapped (! swapped);
    rightSidebar_.swapButton().setActive (swapped);
}

void MainComponent::loadHotkeyMode()
{
    hotkeyMode_ = settings_.getString ("hotkey.mode", "off") == "positional" ? HotkeyMode::positional : HotkeyMode::off;
}

void MainComponent::loadHotkeyPreset()
{
    hotkeyLayoutId_ = settings_.getString ("hotkeys.presetId", "qwerty");
}

void MainComponent::loadCustomHotkeyLayout()
{
    customHotkeyLayout_ = makeCustomHotkeyLayout (settings_.getString ("hotkeys.customLayout", {}));
}

void MainComponent::loadMidiBindings()
{
    ccBindings_ = parseMidiBindings (settings_.getString ("midi.bindings", {}));
}

void MainComponent::loadSetTriggers()
{
    setTriggers_ = parseSetTriggers (settings_.getString ("set.triggers", {}));
}

void MainComponent::loadAppSettings()
{
    mediaUploadsPath_ = settings_.getString ("mediaUploadsPath", {});
    const int layout = settings_.getInt ("cartwall.layout", cartwall_.getPanelCount());
    if (layout == 1 || layout == 2 || layout == 4)
    {
        cartwall_.setPanelCount (layout);
        toolbar_.setPanelCountSelection (layout);
    }
    setMasterVolume (readVolumeSetting ("app.master_volume", 1.0f), false);
    setPhoneVolume (readVolumeSetting ("app.phone_volume", 1.0f), false);
    previewPlayer_.setVolume (juce::jlimit (0.0f, 2.0f, readVolumeSetting ("preview.volume.linear", 1.0f)));
    applyDeckStreamSetting();
}

void MainComponent::checkAuxOutputDevices()
{
    auxOutputsChecked_ = true;
    auxRouting_.checkAuxOutputDevices();
}

void MainComponent::showSettingsMenu()
{
    showStatusMessage ("Settings are not available yet");
}

void MainComponent::setMasterVolume (float value, bool persist)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    engine_.setMasterGain (value);
    toolbar_.masterKnob.setValue (value, juce::dontSendNotification);
    if (persist)
        settings_.setString ("app.master_volume", juce::String (value));
}

void MainComponent::setPhoneVolume (float value, bool persist)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    engine_.setPhoneGain (value);
    toolbar_.phoneKnob.setValue (value, juce::dontSendNotification);
    if (persist)
        settings_.setString ("app.phone_volume", juce::String (value));
}

void MainComponent::setRightClickStopEnabled (bool enabled)
{
    settings_.setBool ("cue.rightClickStop.enabled", enabled);
    rightClickStopEnabled_ = enabled;
    for (auto& panel : cartwall_.panels())
        panel->setRightClickStopEnabled (enabled);
    toolbar_.setRightClickStopEnabled (enabled);
}
} // namespace plinova

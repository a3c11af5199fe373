#pragma once

#include "platform/BoundedXml.h"
#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace plinova
{
// The audio device state kept under "audioDeviceState": the text of the
// device manager's state (createStateXml), a <DEVICESETUP> element with the
// device's names, rate, block size and channels, and a child element for
// each MIDI device named in it.
inline constexpr const char* audioDeviceStateKey = "audioDeviceState";
inline constexpr const char* audioDeviceStateTag = "DEVICESETUP";

// The bounds a device state is read within: two levels deep and a few
// kilobytes at most, with room to spare for hundreds of MIDI devices.
boundedXml::Limits audioDeviceStateXmlLimits();

// The <DEVICESETUP> element of a saved device state, or null with `why`
// saying what is wrong with it: XML past its bounds, or anything the device
// manager never writes there (text, an element other than <MIDIINPUT>, a
// <MIDIINPUT> that holds more than its attributes). Every place a device
// state comes in (the start, a backup's settings) reads it through here.
std::unique_ptr<juce::XmlElement> parseAudioDeviceState (const juce::String& text, juce::String& why,
                                                         const CancelToken& stop = {});

// Why `value` is not what the settings key `key` holds (empty when it is, or
// when the key's values are not checked): a device state that
// parseAudioDeviceState refuses. An empty value is no saved state, which
// every key may hold.
juce::String appSettingValueProblem (const juce::String& key, const juce::String& value);
} // namespace plinova

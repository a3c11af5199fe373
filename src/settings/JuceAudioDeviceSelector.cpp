#include "settings/JuceAudioDeviceSelector.h"

#include <juce_audio_utils/gui/juce_BluetoothMidiDevicePairingDialogue.h>

#include <juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.cpp>
#include <juce_audio_utils/native/juce_linux_BluetoothMidiDevicePairingDialogue.cpp>

#pragma once

// The framework's audio device selector alone. The program does not build the
// rest of its module (players, thumbnails and plug-in hosting it never uses);
// JuceAudioDeviceSelector.cpp compiles the selector's own source.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_utils/gui/juce_AudioDeviceSelectorComponent.h>

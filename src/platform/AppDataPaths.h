#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The per-user application-data folder: userApplicationDataDirectory + "Plinova"
// (~/.config/Plinova on Linux). Every per-user file of the program lives below it.
juce::File appDataFolder();

// A sub-folder of the app-data folder (created when missing), e.g. "logs", "sets".
juce::File appDataSubfolder (const juce::String& name);

// Tests point the app-data folder at a private place; an empty File restores the default.
void setAppDataFolderOverride (const juce::File& folder);
} // namespace plinova

#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The per-user application-data folder: userApplicationDataDirectory + "Plinova"
// (~/.config/Plinova on Linux). Every per-user file of the program lives below it.
juce::File appDataFolder();

// Why the per-user folders cannot be found where the user keeps them: the
// name of the home folder (HOME, or the account's when HOME is not set) is
// not UTF-8 text, so the paths made of it would name other folders (the
// framework turns each bad byte into U+FFFD). Empty when they can.
juce::String homeFolderProblem();

// A sub-folder of the app-data folder (created when missing), e.g. "logs", "sets".
juce::File appDataSubfolder (const juce::String& name);

// Tests point the app-data folder at a private place; an empty File restores the default.
void setAppDataFolderOverride (const juce::File& folder);
} // namespace plinova

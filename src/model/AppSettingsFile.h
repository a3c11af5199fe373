#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace plinova
{
// The per-user settings file: <app-data>/Plinova.settings.
juce::File appSettingsFile();

// The storage options of the settings file: application "Plinova", suffix
// ".settings", case-sensitive keys, XML, saved 3000 ms after a change, no
// process lock of its own (writers use AppSettingsStore's lock). The folder is
// the app-data folder, so the file follows a test override of that folder.
juce::PropertiesFile::Options appSettingsFileOptions();

// Sets up the program's ApplicationProperties on the settings file and opens it.
// On Linux JUCE would give the "common" settings the same file: the user settings
// are detached from it, and getCommonSettings() must not be used.
void configureAppSettingsProperties (juce::ApplicationProperties& properties);
} // namespace plinova

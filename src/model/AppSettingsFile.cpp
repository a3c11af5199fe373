#include "model/AppSettingsFile.h"

#include "platform/AppDataPaths.h"

namespace plinova
{
juce::File appSettingsFile()
{
    return appDataFolder().getChildFile ("Plinova.settings");
}

juce::PropertiesFile::Options appSettingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Plinova";
    options.filenameSuffix = ".settings";
    // An absolute folder name is taken as it is; JUCE's Linux default would be ~/.Plinova.
    options.folderName = appDataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    jassert (options.getDefaultFile() == appSettingsFile());
    return options;
}

void configureAppSettingsProperties (juce::ApplicationProperties& properties)
{
    properties.setStorageParameters (appSettingsFileOptions());

    // Opens both files; the "common" one is the same path here, and a stale
    // fallback copy would answer keys that other instances have since removed.
    if (auto* user = properties.getUserSettings())
        user->setFallbackPropertySet (nullptr);
}
} // namespace plinova

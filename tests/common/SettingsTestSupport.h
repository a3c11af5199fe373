#pragma once

#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"

#include <memory>

namespace plinova::test
{
// Points the app-data folder at a fresh folder for the object's lifetime, so
// a test starts without a settings file.
class ScopedAppDataFolder
{
public:
    ScopedAppDataFolder() : previous_ (appDataFolder()) { setAppDataFolderOverride (temp_.path()); }
    ~ScopedAppDataFolder() { setAppDataFolderOverride (previous_); }

    const juce::File& path() const { return temp_.path(); }

private:
    TempFolder temp_;
    juce::File previous_;
};

// One program instance: its own properties object and store over the
// settings file, as MainComponent sets them up.
struct SettingsInstance
{
    SettingsInstance()
    {
        configureAppSettingsProperties (properties);
        store = std::make_unique<AppSettingsStore> (properties);
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<AppSettingsStore> store;
};
} // namespace plinova::test

// A second process for the settings tests. It shares the caller's app-data folder
// and either writes a run of settings keys or holds the settings lock for a while.
//
//   plinova_settings_peer write <app-data folder> <key prefix> <count>
//       prints "ready", then writes <prefix>0 .. <prefix><count-1>; exit code 0
//       when every write was saved.
//   plinova_settings_peer hold <app-data folder> <milliseconds>
//       takes the settings lock, prints "locked", holds it, then exits.

#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "platform/UserInterProcessLock.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
void say (const char* text)
{
    std::fputs (text, stdout);
    std::fputs ("\n", stdout);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    plinova::setAppDataFolderOverride (juce::File (juce::String::fromUTF8 (argv[2])));

    const juce::String mode (argv[1]);

    if (mode == "write" && argc >= 5)
    {
        juce::ApplicationProperties properties;
        plinova::configureAppSettingsProperties (properties);
        plinova::AppSettingsStore store (properties);

        const auto prefix = juce::String::fromUTF8 (argv[3]);
        const int count = juce::String (argv[4]).getIntValue();

        say ("ready");
        // A write that times out on the lock says so and is made again, as a
        // caller would: the lock is polled, so a busy peer can hold it past
        // the timeout on a loaded machine.
        bool allSaved = true;
        for (int i = 0; i < count; ++i)
        {
            bool saved = false;
            for (int attempt = 0; attempt < 10 && ! saved; ++attempt)
                saved = store.setInt (prefix + juce::String (i), i);
            allSaved = saved && allSaved;
        }

        say (allSaved ? "done" : "failed");
        return allSaved ? 0 : 1;
    }

    if (mode == "hold")
    {
        plinova::UserInterProcessLock lock (plinova::AppSettingsStore::lockName);
        if (! lock.enter (5000))
            return 1;

        say ("locked");
        juce::Thread::sleep (juce::String (argv[3]).getIntValue());
        lock.exit();
        return 0;
    }

    return 2;
}

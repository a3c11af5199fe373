#pragma once

// A window manager on the test's display, as the operator has one: openbox,
// which the operator scenarios run under too.

#include "ChildProcessSupport.h"
#include "common/X11ServerView.h"

#include <memory>

namespace plinova::test
{
// Runs openbox on the display for as long as it lives, unless a window
// manager runs there already (that one is left as it is). The windows a test
// makes while it lives are the window manager's: make them after it and
// close them before it goes.
class ScopedWindowManager
{
public:
    ScopedWindowManager()
    {
        if (! view.isOpen() || view.windowManagerRunning())
            return;
        const auto openbox = findOnPath ("openbox");
        if (openbox == juce::File())
            return;
        // Its own HOME: what it writes there stays out of the user's.
        SpawnedProcess::Options options;
        options.home = folder.path().getChildFile ("home").getFullPathName().toStdString();
        options.standardErrorFile = folder.path().getChildFile ("openbox.log").getFullPathName().toStdString();
        juce::File (juce::String (options.home)).createDirectory();
        process = std::make_unique<SpawnedProcess> (
            std::vector<std::string> { openbox.getFullPathName().toStdString(), "--sm-disable" }, options);
        if (process->started())
            waitUntil ([this] { return view.windowManagerRunning() || process->waitForExit (0); });
    }

    ~ScopedWindowManager()
    {
        if (process == nullptr || ! process->started())
            return;
        process->signal (SIGTERM);
        process->waitForExit();
    }

    ScopedWindowManager (const ScopedWindowManager&) = delete;
    ScopedWindowManager& operator= (const ScopedWindowManager&) = delete;

    bool isRunning() { return view.isOpen() && view.windowManagerRunning(); }

    // What openbox wrote on its standard error (empty when another window
    // manager runs).
    juce::String log() const { return folder.path().getChildFile ("openbox.log").loadFileAsString(); }

private:
    static juce::File findOnPath (const juce::String& name)
    {
        for (const auto& folderName : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (const auto file = juce::File::createFileWithoutCheckingPath (folderName).getChildFile (name); file.existsAsFile())
                return file;
        return {};
    }

    X11ServerView view;
    TempFolder folder;
    std::unique_ptr<SpawnedProcess> process;
};
} // namespace plinova::test

// The program's entry point: the application object, the start-up that
// precedes the main window (relaunch wait, crash dumps, launch file, splash)
// and the orderly end, also when the system or a signal asks for it.

#include "app/LaunchFile.h"
#include "app/MainComponent.h"
#include "app/PlinovaWindow.h"
#include "packages/RelaunchWait.h"
#include "app/SplashWindow.h"
#include "diagnostics/CrashDumps.h"
#include "model/AppSettingsFile.h"
#include "model/DebugLogFiles.h"
#include "platform/ProcessLiveness.h"
#include "platform/SecondStartHandover.h"
#include "platform/TerminationSignals.h"
#include "platform/ThreadSignalStacks.h"
#include "platform/UserInterProcessLock.h"
#include "platform/X11EventQueueWake.h"
#include "platform/X11WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace plinova
{
namespace
{
constexpr int splashMs = 3000;

// Names of this process's threads other than the calling one.
juce::StringArray otherThreadNames()
{
    juce::StringArray names;
    const auto self = juce::String ((int) ::gettid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName() != self)
            names.add (task.getChildFile ("comm").loadFileAsString().trim());
    return names;
}

class PlinovaApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Plinova"; }
    const juce::String getApplicationVersion() override { return MainComponent::versionText; }

    // The framework's own single-instance lock lives in the machine-wide temp
    // folder on Linux, so the program answers true to it and applies the rule
    // itself with a per-user lock at the start of initialise.
    bool moreThanOneInstanceAllowed() override { return true; }

    // True for the relaunch that applies a restore, else the setting
    // "allowMultipleInstances" (false when the file cannot be read).
    static bool allowsMultipleInstances (const juce::StringArray& arguments)
    {
        if (isRestoreRelaunch (arguments))
            return true;

        juce::PropertiesFile settings (appSettingsFileOptions());
        settings.reload();
        return settings.getBoolValue ("allowMultipleInstances", false);
    }

    void initialise (const juce::String&) override
    {
        // Without thread starts nothing else can work: say why and stop.
        if (const char* problem = threadStartProblem())
        {
            std::cerr << "Plinova cannot start: " << problem << std::endl;
            stopping_ = true;
            setApplicationReturnValue (1);
            quit();
            return;
        }

        const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();

        // One running copy per user unless the settings allow more.
        instanceLock_ = std::make_unique<UserInterProcessLock> ("Plinova-Instance");
        holdsInstanceLock_ = instanceLock_->enter (0);
        if (! holdsInstanceLock_ && ! allowsMultipleInstances (arguments))
        {
            anotherInstanceIsRunning (arguments);
            return;
        }

        // This instance's debug log, before anything else logs.
        debugLog_ = installDebugLog();

        // The copy that holds the lock takes the launch files of later starts.
        if (holdsInstanceLock_)
            startSecondStartHandover();
        juce::Logger::writeToLog ("[app] start version=" + getApplicationVersion() + " pid="
                                  + juce::String (currentProcessId()) + " args=" + juce::String (arguments.size()));

        installTerminationSignalHandler ([this] (int signalNumber) {
            juce::Logger::writeToLog ("[app] signal " + juce::String (signalNumber) + " received: quitting in order");
            systemRequestedQuit();
        });

        // No X event waits in the display connection's queue unread.
        xEventQueueWake_ = std::make_unique<X11EventQueueWake>();
        juce::Logger::writeToLog (juce::String ("[app] X event queue watch ") + (xEventQueueWake_->isActive() ? "on" : "off"));

        // 1. A relaunch that applies a restore waits for the process it replaces.
        waitForPreviousInstanceIfRestoring (arguments);

        // 2. Crash dumps.
        registerCrashDumpCapture (crashDumpsFolder());

        // 3. The launch file.
        const auto launchFile = findLaunchFileArgument (arguments);

        // 4-6. No splash while a restore is pending.
        if (isPendingRestoreMarkerValid (pendingRestoreMarkerFile(), restoreStagingRoot()))
        {
            juce::Logger::writeToLog ("[app] restore pending: main window without splash");
            createMainWindow (launchFile);
            return;
        }

        splashWindow_ = std::make_unique<SplashWindow> (getApplicationVersion());
        juce::Logger::writeToLog ("[app] splash shown");
        juce::Timer::callAfterDelay (splashMs, [this, launchFile] {
            if (stopping_)
                return;
            splashWindow_.reset();
            createMainWindow (launchFile);
        });
    }

    void shutdown() override
    {
        stopping_ = true;
        handover_.reset();
        uninstallTerminationSignalHandler();
        splashWindow_.reset();
        mainWindow_.reset();
        xEventQueueWake_.reset();

        juce::Logger::writeToLog ("[app] shutdown complete, threads left besides the message thread: "
                                  + otherThreadNames().joinIntoString (","));
        debugLog_.reset();
        if (holdsInstanceLock_)
            instanceLock_->exit();
        instanceLock_.reset();
    }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        handleSecondStart (splitCommandLine (commandLine));
    }

    // A later start's arguments: the launch file among them goes to the main
    // window, which comes to the front; without one, or during the splash,
    // nothing happens.
    void handleSecondStart (const juce::StringArray& arguments)
    {
        const auto file = findLaunchFileArgument (arguments);
        juce::Logger::writeToLog ("[app] another instance started launch_file=" + juce::String (file.exists() ? 1 : 0));
        if (file == juce::File() || mainWindow_ == nullptr || stopping_)
            return;
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow_->getContentComponent()))
        {
            mainWindow_->toFront (true);
            main->grabKeyboardFocus();
            main->handleLaunchFile (file);
        }
    }

    // Session end, SIGTERM, SIGHUP, or the end of a confirmed close. No
    // question can be asked on the first three, so unsaved changes are
    // auto-saved or kept as a recovery draft before the program ends.
    void systemRequestedQuit() override
    {
        if (stopping_)
            return;
        if (mainWindow_ != nullptr)
            if (auto* main = dynamic_cast<MainComponent*> (mainWindow_->getContentComponent()))
                main->protectUnsavedWorkForSystemQuit();
        quit();
    }

private:
    // Hands the launch file (only its absolute path) to the running copy,
    // then ends. Switches and other files are not handed over.
    void anotherInstanceIsRunning (const juce::StringArray& arguments)
    {
        std::cerr << "Plinova is already running for this user";
        const auto file = findLaunchFileArgument (arguments);
        if (file != juce::File())
        {
            const bool delivered = sendPathsToRunningInstance (secondStartHandoverFolder(), handoverName,
                                                               juce::StringArray (file.getFullPathName()));
            std::cerr << (delivered ? "; handed over " : "; could not hand over ") << file.getFullPathName();
        }
        std::cerr << std::endl;
        stopping_ = true;
        quit();
    }

    void startSecondStartHandover()
    {
        handover_ = std::make_unique<SecondStartHandoverServer> ([] (const juce::StringArray& paths) {
            juce::MessageManager::callAsync ([paths] {
                if (auto* app = dynamic_cast<PlinovaApplication*> (juce::JUCEApplicationBase::getInstance()))
                    app->handleSecondStart (paths);
            });
        });
        if (! handover_->start (secondStartHandoverFolder(), handoverName))
        {
            juce::Logger::writeToLog ("[app] second-start hand-over not available");
            handover_.reset();
        }
    }

    static constexpr const char* handoverName = "Plinova-Instance";

    void createMainWindow (const juce::File& launchFile)
    {
        mainWindow_.reset();
        mainWindow_ = std::make_unique<PlinovaWindow> (launchFile);
        const auto bounds = mainWindow_->getBounds();
        juce::Logger::writeToLog ("[app] main window shown bounds=" + juce::String (bounds.getX()) + ","
                                  + juce::String (bounds.getY()) + "," + juce::String (bounds.getWidth()) + "x"
                                  + juce::String (bounds.getHeight()));
    }

    std::unique_ptr<UserInterProcessLock> instanceLock_;
    std::unique_ptr<SecondStartHandoverServer> handover_;
    bool holdsInstanceLock_ = false;
    std::unique_ptr<AsyncFileLogger> debugLog_;
    std::unique_ptr<SplashWindow> splashWindow_;
    std::unique_ptr<PlinovaWindow> mainWindow_;
    std::unique_ptr<X11EventQueueWake> xEventQueueWake_;
    bool stopping_ = false;
};
} // namespace
} // namespace plinova

namespace
{
// Runs before main, so before JUCE connects to the display.
const bool windowManagerAtomsReady = (plinova::internWindowManagerAtoms(), true);
} // namespace

START_JUCE_APPLICATION (plinova::PlinovaApplication)

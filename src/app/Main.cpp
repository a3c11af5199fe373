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
#include "platform/AppDataPaths.h"
#include "platform/OpenedRegularFile.h"
#include "platform/ProcessLiveness.h"
#include "platform/QuitDeadline.h"
#include "platform/SecondStartHandover.h"
#include "platform/SystemJournal.h"
#include "platform/TerminationSignals.h"
#include "platform/ThreadSignalStacks.h"
#include "platform/UserInterProcessLock.h"
#include "platform/Utf8Text.h"
#include "platform/X11EventQueueWake.h"
#include "platform/X11WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

namespace plinova
{
namespace
{
constexpr int splashMs = 3000;

// An argument of this start whose bytes are not UTF-8 text. main() takes
// such arguments out before the framework sees the arguments: no text is
// made of them, they are only named.
struct NotUtf8Argument
{
    juce::String escaped; // as escapedBytesText shows it (cut when long)
    bool launchFile;      // whether its bytes name a launch file by their extension
};
std::vector<NotUtf8Argument> notUtf8Arguments;

// Names of this process's threads other than the calling one.
juce::StringArray listOtherThreads()
{
    juce::StringArray names;
    const auto self = juce::String ((int) ::gettid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName() != self)
        {
            juce::String name, unreadable;
            readWholeTextFile (task.getChildFile ("comm"), 4096, name, unreadable);
            names.add (name.trim());
        }
    names.sort (false);
    return names;
}

// The threads still there. The framework's threads are detached: one whose
// owner has seen it end can still be leaving for a moment on a busy machine,
// so the list is the one that has held still for 100 ms (2 s at the most).
juce::StringArray otherThreadNames()
{
    auto names = listOtherThreads();
    int still = 0;
    for (int waited = 0; still < 5 && waited < 100; ++waited)
    {
        juce::Thread::sleep (20);
        auto now = listOtherThreads();
        still = now == names ? still + 1 : 0;
        names = std::move (now);
    }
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

        juce::StringPairArray settings (false);
        juce::String unreadable;
        readAppSettingsFile (appSettingsFile(), settings, unreadable);
        return settings.getValue ("allowMultipleInstances", "0").getIntValue() != 0; // as PropertySet::getBoolValue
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

        // A home folder whose name is not UTF-8 text would put the profile,
        // and every file the program keeps, in another folder: nothing is
        // made, the reason goes where it can be read without a profile.
        if (const auto problem = homeFolderProblem(); problem.isNotEmpty())
        {
            const auto line = "Plinova cannot start: " + problem;
            std::cerr << line << std::endl;
            writeErrorToSystemJournal (line);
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
        for (const auto& argument : notUtf8Arguments)
        {
            juce::Logger::writeToLog ("[launch] argument refused, its bytes are not UTF-8 text: " + argument.escaped);
            std::cerr << "Plinova: argument refused, its bytes are not UTF-8 text: " << argument.escaped << std::endl;
        }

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

        // 3. The launch file, and the ones refused.
        juce::StringArray refusals;
        const auto launchFile = findLaunchFileArgument (arguments, &refusals);
        for (const auto& argument : notUtf8Arguments)
            if (argument.launchFile)
                refusals.add (notUtf8LaunchFileRefusal (argument.escaped));

        // 4-6. No splash while a restore is pending.
        if (isPendingRestoreMarkerValid (pendingRestoreMarkerFile(), restoreStagingRoot()))
        {
            juce::Logger::writeToLog ("[app] restore pending: main window without splash");
            createMainWindow (launchFile, refusals);
            return;
        }

        splashWindow_ = std::make_unique<SplashWindow> (getApplicationVersion());
        juce::Logger::writeToLog ("[app] splash shown");
        juce::Timer::callAfterDelay (splashMs, [this, launchFile, refusals] {
            if (stopping_)
                return;
            splashWindow_.reset();
            createMainWindow (launchFile, refusals);
        });
    }

    void shutdown() override
    {
        stopping_ = true;
        armQuitDeadline();
        handover_.reset();
        uninstallTerminationSignalHandler();
        splashWindow_.reset();
        mainWindow_.reset();
        xEventQueueWake_.reset();

        quitDeadline::finish();
        // Said in the debug log of a start that ran: a start that ended at
        // once (a second start, one that could not start) has none, and its
        // terminal is no place for it.
        if (debugLog_ != nullptr)
            juce::Logger::writeToLog ("[app] shutdown complete, threads left besides the message thread: "
                                      + otherThreadNames().joinIntoString (","));
        // The log's last lines are written within the logger's bound; a
        // writer stuck in a write (the profile on a share that no longer
        // answers) is named here and left to the end of the process.
        if (debugLog_ != nullptr && ! debugLog_->stopWithin (AsyncFileLogger::stopTimeoutMs))
            std::cerr << "Plinova: shutdown: the logger did not stop in time: ending without waiting for it" << std::endl;
        debugLog_.reset();
        if (holdsInstanceLock_)
            instanceLock_->exit();
        instanceLock_.reset();
    }

    // What a later start handed over, on the message thread. It is acted on
    // only while that start still waits for the answer (takeUp), and only
    // with the main window up (during the splash it is not taken, and the
    // start says so): the main window comes to the front and opens its file
    // or says why not (MainComponent::handleHandedOverMessage); the start is
    // told which once it is known: for a Set, once its load has ended. The
    // file comes in the middle of whatever the operator is doing, so what it
    // has to ask leaves the cart wall playing (handleHandedOverLaunchFile).
    void handleSecondStart (const std::shared_ptr<SecondStartRequest>& request)
    {
        if (const auto why = secondStartRefusal(); why.isNotEmpty())
        {
            juce::Logger::writeToLog ("[app] another instance started, not taken: " + why);
            request->answer (why);
            return;
        }
        if (! request->takeUp())
        {
            juce::Logger::writeToLog ("[app] another instance started and no longer waits: not acted on");
            return;
        }
        actOnSecondStart (request->message, [request] (const juce::String& answer) { request->answer (answer); });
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
        // From here on the end is bounded, whatever a thread is stuck in.
        armQuitDeadline();
        quit();
    }

private:
    // Hands the launch file (only its absolute path, whole) to the running
    // copy, with the refusals of the launch files it could not take (the
    // running copy shows them), says what the copy answered, then ends.
    // Switches and other files are not handed over. The start ends with
    // status 1 when it was given a launch file that is not opened: one
    // refused here, not taken up by the running copy (unreachable, still
    // starting, no answer in time), refused by it (a Set that could not be
    // opened among them), or taken up without word in time that it is open;
    // a launcher or a script can tell.
    void anotherInstanceIsRunning (const juce::StringArray& arguments)
    {
        // The line is written whole at the end: what the argument checks log
        // meanwhile goes to the same stream and would otherwise split it.
        SecondStartMessage message;
        const auto file = findLaunchFileArgument (arguments, &message.notices);
        juce::String line ("Plinova is already running for this user");
        bool otherFileGiven = false;
        for (const auto& argument : notUtf8Arguments)
        {
            if (argument.launchFile)
                message.notices.add (notUtf8LaunchFileRefusal (argument.escaped));
            else
                line << "; argument refused, its bytes are not UTF-8 text: " << argument.escaped;
            otherFileGiven = otherFileGiven || ! argument.launchFile;
        }
        for (const auto& notice : message.notices)
            line << "; " << notice;
        if (file != juce::File())
            message.paths.add (file.getFullPathName());
        // Nothing to open when no launch file was given (only switches or
        // other files); every notice is a launch file refused here, and a
        // launch file given that is not there leaves nothing to hand over.
        bool launchFileGiven = ! message.paths.isEmpty() || ! message.notices.isEmpty();
        for (const auto& argument : arguments)
            if (const auto text = argument.unquoted().trim(); ! text.startsWith ("--"))
                launchFileGiven = launchFileGiven || argumentNamesLaunchFile (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (launchFileGiven && message.paths.isEmpty() && message.notices.isEmpty())
            line << "; nothing handed over: the launch file given is not there";
        // A file of another kind (an audio file, say) is not handed over: the
        // running copy opens only Sets and packages. Given alone, the start
        // opened nothing it was asked to.
        if (! launchFileGiven)
            if (const auto others = argumentsNamingNoLaunchFile (arguments); ! others.isEmpty())
            {
                line << "; nothing handed over: " << escapedText (others[0])
                     << (others.size() > 1 ? " (and " + juce::String (others.size() - 1) + " more)" : juce::String())
                     << " is not a Set or a package";
                otherFileGiven = true;
            }
        bool launchFileOpened = ! launchFileGiven && ! otherFileGiven;
        if (! message.paths.isEmpty() || ! message.notices.isEmpty())
        {
            juce::String problem;
            const auto address = secondStartHandoverAddress (appDataFolder(), secondStartHandoverFolder(), problem);
            const auto reply = address.isEmpty() ? SecondStartReply { false, {}, problem } : sendToRunningInstance (address, message);
            if (reply.takenUp)
            {
                if (file != juce::File())
                    line << "; handed over " << escapedText (file.getFullPathName());
                if (reply.answer.isNotEmpty())
                    line << "; the running copy answered: " << logLineText (reply.answer);
                launchFileOpened = file != juce::File() && reply.answer.isEmpty();
            }
            else
            {
                line << "; could not hand over "
                     << (file != juce::File() ? escapedText (file.getFullPathName()) : juce::String ("the refusals")) << " ("
                     << logLineText (reply.problem) << ")";
            }
        }
        std::cerr << line << std::endl;
        stopping_ = true;
        if (! launchFileOpened)
            setApplicationReturnValue (1);
        quit();
    }

    // The arguments that are neither switches (nor the values the two
    // relaunch switches take) nor launch files, as given.
    static juce::StringArray argumentsNamingNoLaunchFile (const juce::StringArray& arguments)
    {
        juce::StringArray others;
        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto text = arguments[i].unquoted().trim();
            if (text == waitOldPidSwitch || text == waitTimeoutSwitch)
                ++i;
            else if (text.isNotEmpty() && ! text.startsWith ("--")
                     && ! argumentNamesLaunchFile (text.toRawUTF8(), text.getNumBytesAsUTF8()))
                others.add (text);
        }
        return others;
    }

    // Why the main window cannot take what a later start hands over now.
    juce::String secondStartRefusal() const
    {
        if (stopping_)
            return "the running copy is ending";
        if (mainWindow_ == nullptr || dynamic_cast<MainComponent*> (mainWindow_->getContentComponent()) == nullptr)
            return "the running copy is still starting: its window is not up yet";
        return {};
    }

    // Brings the main window to the front and gives it what a later start
    // handed over; `answer` is given what that start is told.
    void actOnSecondStart (const SecondStartMessage& message, HandedOverSetAnswer::Answer answer)
    {
        auto* main = dynamic_cast<MainComponent*> (mainWindow_->getContentComponent());
        mainWindow_->toFront (true);
        main->grabKeyboardFocus();
        main->handleHandedOverMessage (message, std::move (answer));
    }

    // What the program's last words go to: its debug log, written out.
    void lastWords (const juce::String& line)
    {
        juce::Logger::writeToLog ("[app] " + line);
        if (debugLog_ != nullptr)
            debugLog_->flush (lastWordsFlushMs);
    }

    void armQuitDeadline()
    {
        quitDeadline::arm (MainComponent::orderlyEndBoundMs, [this] (const juce::String& line) { lastWords (line); }, 1);
    }

    // The main component's end found a worker that did not stop (stuck in a
    // system call, say), after doing what the end must do (the Set saved
    // before, its cue usage written, the session file gone, the Set locks
    // released): the rest of the end would wait for that worker for ever,
    // so the process ends here, its log written out, its instance lock let
    // go, in order.
    void endLeavingWorkersRunning (const juce::String& why)
    {
        quitDeadline::endNow ("shutdown: " + why + ": ending without waiting for them", [this] (const juce::String& line) {
            lastWords (line);
            if (holdsInstanceLock_)
                instanceLock_->exit();
        }, 0);
    }

    void startSecondStartHandover()
    {
        handover_ = std::make_unique<SecondStartHandoverServer> ([] (std::shared_ptr<SecondStartRequest> request) {
            juce::MessageManager::callAsync ([request] {
                if (auto* app = dynamic_cast<PlinovaApplication*> (juce::JUCEApplicationBase::getInstance()))
                    app->handleSecondStart (request);
            });
        });
        juce::String problem;
        const auto address = secondStartHandoverAddress (appDataFolder(), secondStartHandoverFolder(), problem);
        if (address.isEmpty() || ! handover_->start (address, problem))
        {
            juce::Logger::writeToLog ("[app] second-start hand-over not available: " + problem);
            handover_.reset();
            handoverProblem_ = problem;
        }
    }

    // The main window, with the launch file; a launch file refused (and none
    // taken) is named in the status, and the start then opens nothing else,
    // as for a launch file that is not there.
    void createMainWindow (const juce::File& launchFile, const juce::StringArray& refusals)
    {
        mainWindow_.reset();
        mainWindow_ = std::make_unique<PlinovaWindow> (launchFile);
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow_->getContentComponent()))
        {
            main->onShutdownLeavesWorkersRunning = [this] (const juce::String& why) { endLeavingWorkersRunning (why); };
            if (! refusals.isEmpty())
                main->refuseLaunchFiles (refusals);
            // Said once: a later start of the program would otherwise end
            // without its file reaching this window, and the operator not know why.
            if (const auto problem = std::exchange (handoverProblem_, {}); problem.isNotEmpty())
                main->showStatusMessageAfterStartup ("Second starts cannot hand files to this window: " + problem + ".");
        }
        const auto bounds = mainWindow_->getBounds();
        juce::Logger::writeToLog ("[app] main window shown bounds=" + juce::String (bounds.getX()) + ","
                                  + juce::String (bounds.getY()) + "," + juce::String (bounds.getWidth()) + "x"
                                  + juce::String (bounds.getHeight()));
    }

    std::unique_ptr<UserInterProcessLock> instanceLock_;
    std::unique_ptr<SecondStartHandoverServer> handover_;
    juce::String handoverProblem_; // why no hand-over is offered, until the main window says it
    bool holdsInstanceLock_ = false;
    std::unique_ptr<AsyncFileLogger> debugLog_;
    std::unique_ptr<SplashWindow> splashWindow_;
    std::unique_ptr<PlinovaWindow> mainWindow_;
    std::unique_ptr<X11EventQueueWake> xEventQueueWake_;
    bool stopping_ = false;
    static constexpr int lastWordsFlushMs = 2000;
};
} // namespace
} // namespace plinova

namespace
{
// Runs before main, so before JUCE connects to the display.
const bool windowManagerAtomsReady = (plinova::internWindowManagerAtoms(), true);
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (plinova::PlinovaApplication)

// The framework's start (START_JUCE_APPLICATION's), with the arguments whose
// bytes are not UTF-8 text taken out first and kept, escaped, to be named.
int main (int argc, char* argv[])
{
    std::vector<const char*> taken;
    for (int i = 0; i < argc; ++i)
    {
        const auto size = std::strlen (argv[i]);
        if (i > 0 && ! plinova::isValidUtf8 (argv[i], size))
            plinova::notUtf8Arguments.push_back ({ plinova::escapedBytesText (argv[i], size),
                                                   plinova::argumentNamesLaunchFile (argv[i], size) });
        else
            taken.push_back (argv[i]);
    }
    taken.push_back (nullptr);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main ((int) taken.size() - 1, taken.data());
}

// A Plinova main component in a process of its own, on the profile of its
// HOME, that restores a backup and is killed (SIGKILL, as a crash or a power
// cut would stop it) at a chosen step of the restore:
//
//   plinova_restore_peer inplace  BUNDLE STEP   restores a bundle without a media
//                                               database in place, once a Set is open
//   plinova_restore_peer relaunch BUNDLE STEP   restores a bundle with one: places the
//                                               media and cache, writes the marker, "relaunches"
//   plinova_restore_peer start    STEP          applies the restore scheduled in the
//                                               profile while it starts
//
// A restore that ends before the step prints "steps=N" (the steps it took)
// and the last status text, also into restore-peer.txt in HOME, and the peer
// exits with 0.
#include "app/MainComponent.h"
#include "backup/RestoreApplyJournal.h"
#include "platform/X11WindowManagerAtoms.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
bool runLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const juce::String mode (argv[1]);
    const juce::File bundle (mode == "start" ? juce::String() : juce::String (argv[2]));
    const int stopAt = juce::String (argv[mode == "start" ? 2 : 3]).getIntValue();

    int steps = 0;
    plinova::setRestoreStepHookForTesting ([&steps, stopAt] {
        if (++steps == stopAt)
            ::kill (::getpid(), SIGKILL);
    });

    plinova::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    int exitCode = 0;
    {
        auto main = std::make_unique<plinova::MainComponent> (juce::File());
        if (! runLoopUntil ([&main] { return main->currentSetFile().isNotEmpty(); }, 60000))
            return 3;

        if (mode != "start")
        {
            auto plan = std::make_shared<plinova::BackupBundlePackage::ImportPlan>();
            juce::String error;
            if (! plinova::BackupBundlePackage::buildImportPlan (bundle, plinova::backupImportStagingRoot(), *plan, error,
                                                                 nullptr, {}, {}))
            {
                std::cerr << "no plan: " << error << std::endl;
                return 4;
            }
            bool relaunched = false;
            main->backupRestartRequester = [&relaunched] (std::function<void()>) { return relaunched = true; };
            main->applyBackupBundleImport (plan, {});
            const auto ended = [&main, &relaunched] {
                const auto status = main->statusMessage();
                return relaunched || status.startsWith ("Backup imported: ") || status.startsWith ("Backup import failed")
                       || status.startsWith ("Another package operation");
            };
            if (! runLoopUntil (ended, 120000))
                exitCode = 5;
        }
        const auto report = "steps=" + juce::String (steps) + " status=" + main->statusMessage();
        std::cout << report << std::endl;
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        home.getChildFile ("restore-peer.txt").replaceWithText (report);
    }
    return exitCode;
}

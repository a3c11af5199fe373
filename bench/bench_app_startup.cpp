// Start-up and shutdown of the main component, and the real program's time
// from SIGTERM to exit, each also as a share of the splash's 3000 ms.
// Run under a display (xvfb-run).

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr double splashMs = 3000.0;


void initialiseOnce()
{
    // Kept for the life of the process: the framework is not torn down
    // during static destruction.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    static const bool folderSet = (plinova::setAppDataFolderOverride (plinova::bench::benchFolder ("appdata")), true);
    juce::ignoreUnused (folderSet);
}

void runMessagesFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// From the first constructor step ("app.start" is logged within it) to its
// end ("app.startup_complete").
void BM_MainComponentConstructor (benchmark::State& state)
{
    initialiseOnce();
    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto main = std::make_unique<plinova::MainComponent> (juce::File());
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (ms / 1000.0);
        totalMs += ms;
        runMessagesFor (50);
        main.reset();
        runMessagesFor (20);
    }
    state.counters["share_of_splash_pct"] = totalMs / (double) state.iterations() / splashMs * 100.0;
}
BENCHMARK (BM_MainComponentConstructor)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// The destructor's shutdown order, after the start-up route opened a Set.
void BM_MainComponentDestructor (benchmark::State& state)
{
    initialiseOnce();
    double totalMs = 0.0;
    for (auto _ : state)
    {
        auto main = std::make_unique<plinova::MainComponent> (juce::File());
        runMessagesFor (100);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main.reset();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (ms / 1000.0);
        totalMs += ms;
        runMessagesFor (20);
    }
    state.counters["share_of_splash_pct"] = totalMs / (double) state.iterations() / splashMs * 100.0;
}
BENCHMARK (BM_MainComponentDestructor)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// The real program: SIGTERM once the main window is up, until the process
// has ended.
void BM_ProgramSigtermToExit (benchmark::State& state)
{
    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory().getParentDirectory().getChildFile ("Plinova");
    if (! binary.existsAsFile())
    {
        state.SkipWithError ("Plinova not built next to the benchmarks");
        return;
    }

    double totalMs = 0.0;
    int failedExits = 0;
    for (auto _ : state)
    {
        const auto home = plinova::bench::benchFolder ("home");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (! juce::String (*e).startsWith ("HOME=") && ! juce::String (*e).startsWith ("XDG_CONFIG_HOME="))
                env.push_back (*e);
        env.push_back (("HOME=" + home.getFullPathName()).toStdString());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        std::string path = binary.getFullPathName().toStdString();
        char* argv[] = { path.data(), nullptr };

        pid_t pid = -1;
        if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0)
        {
            state.SkipWithError ("spawn failed");
            return;
        }

        const auto logs = home.getChildFile (".config/Plinova/logs");
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            const auto mt = logs.findChildFiles (juce::File::findFiles, false, "mt-diagnostics-*.log");
            if (! mt.isEmpty() && mt.getFirst().loadFileAsString().contains ("[app.startup_complete]"))
                break;
            juce::Thread::sleep (20);
        }
        juce::Thread::sleep (500); // the posted start-up route opens the Set

        const auto start = juce::Time::getMillisecondCounterHiRes();
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (ms / 1000.0);
        totalMs += ms;
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            ++failedExits;
        home.deleteRecursively();
    }
    state.counters["share_of_splash_pct"] = totalMs / (double) state.iterations() / splashMs * 100.0;
    state.counters["failed_exits"] = failedExits;
}
BENCHMARK (BM_ProgramSigtermToExit)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

// What a log line costs the thread that logs it. AsyncFileLogger::logMessage only
// appends to a queue under a short lock while its writer thread does the file work;
// writing through juce::FileLogger directly (open, append, close per line) is the
// comparison. The writer runs during the measurement.

#include "model/AsyncFileLogger.h"

#include <benchmark/benchmark.h>

namespace
{
// A temporary folder for the logs, removed when the program ends (after the logger).
struct BenchFolder
{
    BenchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-bench-logger-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }
    ~BenchFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

juce::File benchFolder()
{
    static const BenchFolder bench;
    return bench.folder;
}

const juce::String& sampleLine()
{
    static const juce::String line ("[preload.metrics] queued=12 running=3 done=481 cacheMB=912.4 budgetMB=2048.0 evicted=0");
    return line;
}

// One logger for the whole program; its writer drains the backlog when the program ends.
plinova::AsyncFileLogger& sharedLogger()
{
    static plinova::AsyncFileLogger logger (benchFolder().getChildFile ("async.log"));
    return logger;
}

void BM_AsyncFileLogger_logMessage (benchmark::State& state)
{
    auto& logger = sharedLogger();

    // The line is a shared string: the call costs the lock, the append and the wake-up.
    const auto line = sampleLine();
    for (auto _ : state)
        logger.logMessage (line);

    state.SetItemsProcessed (state.iterations());
}

void BM_FileLogger_direct (benchmark::State& state)
{
    auto file = benchFolder().getChildFile ("direct.log");
    file.deleteFile();
    juce::FileLogger logger (file, "bench", 0);

    const auto line = sampleLine();
    for (auto _ : state)
        logger.logMessage (line);

    state.SetItemsProcessed (state.iterations());
}
} // namespace

// A fixed number of calls per run keeps the writer's backlog (and the drain at the
// end) bounded.
BENCHMARK (BM_AsyncFileLogger_logMessage)->Iterations (100000)->Threads (1);
BENCHMARK (BM_AsyncFileLogger_logMessage)->Iterations (25000)->Threads (4);
BENCHMARK (BM_FileLogger_direct)->Iterations (20000);

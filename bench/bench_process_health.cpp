// Process health costs on the message thread and its helpers:
// - what logEvent and logSpan cost the calling thread (format one line, queue it);
// - how many lines a second the writer thread gets to the file;
// - HostProfiler::refresh plus ProcessStatsSampler::sample with about 1 GiB
//   resident, to be set against the 33 ms of one 30 Hz frame, with the
//   private memory read from /proc/self/status and, for comparison, from
//   /proc/self/smaps_rollup (which walks every page table);
// - how long after its 250 ms threshold the watchdog reports a stall
//   ("late_ms" counter; the watchdog looks every 100 ms).

#include "diagnostics/HostProfiler.h"
#include "diagnostics/MainThreadDiagnostics.h"
#include "diagnostics/ProcessStatsSampler.h"
#include "platform/ProcessStats.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace
{
juce::File processHealthFolder()
{
    static const auto folder = plinova::bench::benchFolder ("process-health");
    return folder;
}

void BM_MainThreadDiagnostics_logEvent (benchmark::State& state)
{
    plinova::MainThreadDiagnostics log;
    log.open (processHealthFolder().getChildFile ("event.log"));
    log.setContext ("3f2a9c1b-77d0-4c4e-9a1e-0b5f2d6c8e41", 4242);
    const juce::String details ("result=noop panels=4");
    for (auto _ : state)
        log.logEvent ("ui.layout_change", details);
    state.SetItemsProcessed (state.iterations());
    log.shutdown();
}
BENCHMARK (BM_MainThreadDiagnostics_logEvent);

void BM_MainThreadDiagnostics_logSpan (benchmark::State& state)
{
    plinova::MainThreadDiagnostics log;
    log.open (processHealthFolder().getChildFile ("span.log"));
    log.setContext ("3f2a9c1b-77d0-4c4e-9a1e-0b5f2d6c8e41", 4242);
    const juce::String details ("result=ok");
    for (auto _ : state)
        log.logSpan ("ui.refresh_pads", 3.25, details);
    state.SetItemsProcessed (state.iterations());
    log.shutdown();
}
BENCHMARK (BM_MainThreadDiagnostics_logSpan);

// Queues 4000 lines (within the queue's bound) and waits for the writer to
// put them all in the file; items per second are the writer's lines per second.
void BM_MainThreadDiagnostics_writerThroughput (benchmark::State& state)
{
    constexpr int lines = 4000;
    int round = 0;
    for (auto _ : state)
    {
        plinova::MainThreadDiagnostics log;
        const auto file = processHealthFolder().getChildFile ("writer-" + juce::String (round++) + ".log");
        log.open (file);
        log.setContext ("3f2a9c1b", 4242);
        log.pauseWriterForTesting (true);
        for (int i = 0; i < lines; ++i)
            log.logSpan ("settings.write", 31.5, "result=ok lock_wait_ms=0.2 key=performance.cacheBudgetPercent");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        log.pauseWriterForTesting (false);
        log.shutdown();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        file.deleteFile();
    }
    state.SetItemsProcessed (state.iterations() * lines);
}
BENCHMARK (BM_MainThreadDiagnostics_writerThroughput)->UseManualTime()->Unit (benchmark::kMillisecond);

// About 1 GiB of private memory, touched so it is resident.
void makeResident()
{
    static std::unique_ptr<char[]> block;
    if (block != nullptr)
        return;
    constexpr size_t size = size_t (1) << 30;
    block.reset (new char[size]);
    std::memset (block.get(), 1, size);
    benchmark::DoNotOptimize (block.get());
}

void BM_HostProfilerRefreshAndProcessSample (benchmark::State& state)
{
    makeResident();
    plinova::HostProfiler profiler;
    plinova::ProcessStatsSampler sampler;
    double lastMiB = 0.0;
    for (auto _ : state)
    {
        profiler.refresh();
        lastMiB = sampler.sample().privateWorkingSetMiB;
    }
    state.counters["private_MiB"] = lastMiB;
}
BENCHMARK (BM_HostProfilerRefreshAndProcessSample)->Unit (benchmark::kMicrosecond);

void BM_ProcessPrivateBytes_status (benchmark::State& state)
{
    makeResident();
    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::readProcessPrivateBytes());
}
BENCHMARK (BM_ProcessPrivateBytes_status)->Unit (benchmark::kMicrosecond);

// The comparison: Private_Clean + Private_Dirty of /proc/self/smaps_rollup.
void BM_ProcessPrivateBytes_smapsRollup (benchmark::State& state)
{
    makeResident();
    for (auto _ : state)
    {
        std::ifstream in ("/proc/self/smaps_rollup");
        std::string line;
        uint64_t kb = 0;
        while (std::getline (in, line))
            if (line.rfind ("Private_", 0) == 0)
                kb += std::stoull (line.substr (line.find (':') + 1));
        benchmark::DoNotOptimize (kb);
    }
}
BENCHMARK (BM_ProcessPrivateBytes_smapsRollup)->Unit (benchmark::kMicrosecond);

// Time from the threshold (250 ms after the last beat) to the warning line
// reaching the file.
void BM_StallWatchdog_detection (benchmark::State& state)
{
    plinova::MainThreadDiagnostics log;
    const auto file = processHealthFolder().getChildFile ("watchdog.log");
    log.open (file);
    log.startStallWatchdog();
    double lateTotal = 0.0;
    for (auto _ : state)
    {
        const auto before = file.getSize();
        const auto beatAt = log.beat();
        // The "message thread" stalls: wait for the warning line.
        while (! file.loadFileAsString().substring ((int) before).contains ("severity=warning"))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto late = juce::Time::getMillisecondCounterHiRes() - beatAt - 250.0;
        lateTotal += late;
        state.SetIterationTime (late / 1000.0);
        // Recover before the next round.
        while (! file.loadFileAsString().substring ((int) before).contains ("mt.stall_recovered"))
        {
            log.beat();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
    state.counters["late_ms"] = lateTotal / (double) state.iterations();
    log.shutdown();
}
BENCHMARK (BM_StallWatchdog_detection)->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);
} // namespace

/*
 * Turns running totals of CPU time and transferred bytes into rates by differencing each sample
 * against the one before. The totals come from the probe when one is set, otherwise from the
 * process itself.
 */
#include "diagnostics/ProcessStatsSampler.h"

#include "platform/ProcessStats.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace plinova
{
namespace
{
ProcessStatsSampler::Readings readThisProcess()
{
    ProcessStatsSampler::Readings r;
    r.nowSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks());
    r.cpuTime100ns = readProcessCpuTime100ns();
    r.privateBytes = readProcessPrivateBytes();
    r.ioBytes = readProcessIoBytes();
    return r;
}
} // namespace

ProcessStatsSampler::ProcessStatsSampler() = default;

ProcessStatsSampler::Sample ProcessStatsSampler::sample()
{
    const auto r = probe_ ? probe_() : readThisProcess();
    // An empty reading falls back to the previous total, so the difference is zero and that rate
    // shows 0 for this sample.
    const auto cpu = r.cpuTime100ns.value_or (previousCpu100ns_);
    const auto io = r.ioBytes.value_or (previousIoBytes_);

    Sample s;
    s.privateWorkingSetMiB = r.privateBytes ? (double) *r.privateBytes / 1048576.0 : last_.privateWorkingSetMiB;
    if (hasPrevious_)
    {
        const double elapsed = r.nowSeconds - previousSeconds_;
        if (elapsed > 0.0)
        {
            const int cpus = std::max (1, logicalProcessors_ > 0 ? logicalProcessors_ : juce::SystemStats::getNumCpus());
            // The totals are unsigned: one that went backwards would wrap to a huge difference, so
            // it counts as 0.
            const double cpuSeconds = cpu >= previousCpu100ns_ ? (double) (cpu - previousCpu100ns_) * 0.0000001 : 0.0;
            // With 5,000,000 units (0.5 s) used in 1 s on 4 processors, this gives 12.5 %.
            s.cpuPercent = std::clamp (cpuSeconds / elapsed / cpus * 100.0, 0.0, 100.0);
            const double rate = io >= previousIoBytes_ ? (double) (io - previousIoBytes_) / elapsed / 1048576.0 : 0.0;
            s.ioMiBPerSecond = rate > 0.0 ? rate : 0.0;
        }
    }
    previousSeconds_ = r.nowSeconds;
    previousCpu100ns_ = cpu;
    previousIoBytes_ = io;
    hasPrevious_ = true;
    last_ = s;
    return s;
}
} // namespace plinova

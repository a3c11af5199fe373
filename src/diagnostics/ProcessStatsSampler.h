#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace plinova
{
// This process's CPU load, private memory and disk transfer rate for the
// status bar, sampled about once a second on the message thread. The first
// sample only primes the counters: it reports 0 % and 0 MiB/s.
class ProcessStatsSampler
{
public:
    struct Sample
    {
        double cpuPercent = 0.0;
        double privateWorkingSetMiB = 0.0;
        double ioMiBPerSecond = 0.0;
    };

    // Where the figures come from; tests replace it. A reading left empty keeps
    // the previous value.
    struct Readings
    {
        double nowSeconds = 0.0;
        std::optional<uint64_t> cpuTime100ns;
        std::optional<uint64_t> privateBytes;
        std::optional<uint64_t> ioBytes;
    };
    using Probe = std::function<Readings()>;

    ProcessStatsSampler();

    Sample sample();

    const Sample& lastSample() const noexcept { return last_; }
    double lastIoRate() const noexcept { return last_.ioMiBPerSecond; }

    void setProbe (Probe probe) { probe_ = std::move (probe); }
    void setLogicalProcessors (int count) { logicalProcessors_ = count; }

private:
    bool hasPrevious_ = false;
    double previousSeconds_ = 0.0;
    uint64_t previousCpu100ns_ = 0;
    uint64_t previousIoBytes_ = 0;
    Sample last_;
    int logicalProcessors_ = 0;
    Probe probe_;
};
} // namespace plinova

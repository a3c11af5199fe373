/*
 * Feeds the sampler scripted readings to check how it turns running totals into rates, then checks
 * the parsers for the kernel's text and the live readings of this process. The sampler keeps the
 * previous reading between calls, so each expected sample depends on the rows before it.
 */
#include "diagnostics/ProcessStatsSampler.h"
#include "platform/ProcessStats.h"

#include <gtest/gtest.h>

#include <vector>

using namespace plinova;

TEST (ProcessStatsSampler, RatesFromTheDifferenceOfTwoReadings)
{
    constexpr uint64_t mib = 1048576u;
    using R = ProcessStatsSampler::Readings;
    // Each row: the reading taken, then the sample expected from it.
    struct Step { R reading; double cpu; double ramMiB; double io; };
    // CPU time counts in units of 100 ns, so row two adds 5000000 units, 0.5 s, over 1 s on 4
    // processors: 12.5 %. The failed row still moves the clock on: row four divides its 2 MiB of
    // new I/O by the 0.5 s since 13.0, giving 4.0.
    const std::vector<Step> steps = {
        { { 10.0, 5000000u, 100 * mib, 1 * mib }, 0.0, 100.0, 0.0 },   // first: primes only
        { { 11.0, 10000000u, 120 * mib, 3 * mib }, 12.5, 120.0, 2.0 }, // 0.5 s CPU on 4 cpus over 1 s
        { { 13.0, {}, {}, {} }, 0.0, 120.0, 0.0 },                     // failed reads keep the previous values
        { { 13.5, 30000000u, 64 * mib, 5 * mib }, 100.0, 64.0, 4.0 },  // clamped to 100 %
        { { 13.5, 30000000u, 64 * mib, 5 * mib }, 0.0, 64.0, 0.0 },    // no time passed
    };

    size_t next = 0;
    ProcessStatsSampler sampler;
    sampler.setLogicalProcessors (4);
    // The probe holds next by reference, so each sample() takes the row the loop has reached.
    sampler.setProbe ([&] { return steps[next].reading; });
    for (; next < steps.size(); ++next)
    {
        const auto s = sampler.sample();
        EXPECT_DOUBLE_EQ (s.cpuPercent, steps[next].cpu) << next;
        EXPECT_DOUBLE_EQ (s.privateWorkingSetMiB, steps[next].ramMiB) << next;
        EXPECT_DOUBLE_EQ (s.ioMiBPerSecond, steps[next].io) << next;
        EXPECT_DOUBLE_EQ (sampler.lastIoRate(), steps[next].io);
    }
}

TEST (ProcessStatsSampler, ParsesTheKernelsFiles)
{
    const std::string status = "Name:\tPlinova\nUmask:\t0022\nState:\tS (sleeping)\nVmRSS:\t  204800 kB\n"
                               "RssAnon:\t  150000 kB\nRssFile:\t   54000 kB\nRssShmem:\t     800 kB\nThreads:\t12\n";
    // Only RssAnon counts as private, 150000 kB times 1024; without it there is no value, and
    // VmRSS does not stand in.
    EXPECT_EQ (parseProcStatusPrivateBytes (status), std::optional<uint64_t> (150000ull * 1024));
    EXPECT_EQ (parseProcStatusPrivateBytes ("VmRSS: 1 kB\nRssFile: 2 kB\n"), std::nullopt);

    const std::string io = "rchar: 1000\nwchar: 234\nsyscr: 5\nsyscw: 6\nread_bytes: 0\nwrite_bytes: 0\n";
    // The sum of rchar and wchar, 1000 + 234; if either is missing there is no result.
    EXPECT_EQ (parseProcIoBytes (io), std::optional<uint64_t> (1234));
    EXPECT_EQ (parseProcIoBytes ("rchar: 1\n"), std::nullopt);

    // This process: the real readings exist and grow with work done.
    const auto privateBytes = readProcessPrivateBytes();
    ASSERT_TRUE (privateBytes.has_value());
    EXPECT_GT (*privateBytes, 1024u * 1024u);
    const auto io1 = readProcessIoBytes();
    ASSERT_TRUE (io1.has_value());
    const auto cpu1 = readProcessCpuTime100ns();
    ASSERT_TRUE (cpu1.has_value());
    // Volatile keeps the compiler from removing the loop, whose CPU time has to show in the next
    // reading.
    volatile double sink = 0.0;
    for (int i = 0; i < 20000000; ++i)
        sink = sink + i * 0.5;
    EXPECT_GT (*readProcessCpuTime100ns(), *cpu1);
    EXPECT_GT (*readProcessIoBytes(), *io1); // the reads of /proc/self/io count themselves
}

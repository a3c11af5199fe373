/*
 * Checks how memory figures become a cache budget, and the small calculations around it: decoder
 * threads, pressure, cache use and admission, meminfo parsing and the start-up log line. A memory
 * probe set by the test replaces the machine's real figures; refresh then works out the
 * capabilities, and copyHostCapabilities gives them back for comparison. One call reads the real
 * memory status and checks just that it is there.
 */
#include <gtest/gtest.h>

#include "diagnostics/HostProfiler.h"
#include "platform/SystemMemory.h"

namespace plinova
{
namespace
{
constexpr uint64_t gib = 1073741824ull;
constexpr uint64_t mib = 1048576ull;
} // namespace

TEST (HostProfilerBudget, FollowsRamPercentAndCap)
{
    struct Case { uint64_t total; int percent; int cap; uint64_t budget; };
    // A percent of 0 selects the automatic share and a cap of 0 sets no limit. The budget has a
    // floor of 512 MiB: 1 percent of 16 GiB is about 164 MiB and is raised to it. A cap only
    // lowers the result, as when 64 GiB is held to 512 MiB.
    const Case cases[] = {
        { 16 * gib, 0, 0, 9771050598ull },
        { 2 * gib, 0, 0, 512 * mib },
        { 3 * gib, 0, 0, 697932185ull },
        { 16 * gib, 25, 0, 4 * gib },
        { 16 * gib, 1, 0, 512 * mib },
        { 64 * gib, 0, 512, 512 * mib },
        { 1 * gib, 50, 512, 512 * mib },
        { 16 * gib, 0, 2048, 2048 * mib },
    };
    for (const auto& c : cases)
    {
        HostProfiler profiler;
        profiler.setBudgetPercent (c.percent);
        profiler.setBudgetCapMiB (c.cap);
        profiler.setMemoryProbe ([&] { return HostProfiler::MemoryFigures { c.total, c.total / 2, false }; });
        // Needed before the figures are read: a profiler that was not refreshed reports a budget
        // of 0, as the next test shows.
        profiler.refresh();
        EXPECT_EQ (copyHostCapabilities (profiler).sampleCacheBudgetBytes, c.budget) << c.total << " " << c.percent << " " << c.cap;
    }
}

TEST (HostProfilerBudget, DecoderThreadsPressureAndDefaults)
{
    EXPECT_EQ (decoderThreadCount (1), 1);
    // One processor is left free, so 8 gives 7, within the limits of 1 and 12 threads.
    EXPECT_EQ (decoderThreadCount (8), 7);
    EXPECT_EQ (decoderThreadCount (32), 12);
    EXPECT_FLOAT_EQ (memoryPressure (8 * gib, 8 * gib), 0.0f);
    EXPECT_FLOAT_EQ (memoryPressure (8 * gib, 0), 1.0f);
    // A total of zero gives no pressure instead of a division by zero.
    EXPECT_FLOAT_EQ (memoryPressure (0, 0), 0.0f);

    HostProfiler profiler;
    const auto none = copyHostCapabilities (profiler);
    EXPECT_EQ (none.sampleCacheBudgetBytes, 0u);
    EXPECT_EQ (none.decoderThreads, 1);
    EXPECT_EQ (none.headMs, 2000);

    EXPECT_EQ (clampCacheBudgetPercent (-3), 0);
    // Zero and below become 0, the automatic setting; other values are held between 10 and 95.
    EXPECT_EQ (clampCacheBudgetPercent (5), 10);
    EXPECT_EQ (clampCacheBudgetPercent (50), 50);
    EXPECT_EQ (clampCacheBudgetPercent (99), 95);
}

TEST (HostProfilerBudget, CacheUsageAndAdmission)
{
    HostProfiler::Capabilities caps;
    EXPECT_EQ (cacheUsage (100, caps).percent, 0.0f);
    EXPECT_FALSE (cacheUsage (100, caps).over80);

    caps.sampleCacheBudgetBytes = 1000;
    EXPECT_TRUE (cacheUsage (810, caps).over80);
    // The limits are strict: 950 of 1000 is exactly 95 percent and not over it, while 951 is.
    EXPECT_FALSE (cacheUsage (950, caps).over95);
    EXPECT_TRUE (cacheUsage (951, caps).over95);

    EXPECT_FALSE (cacheAdmission (0, 0, 0, caps).evaluated);
    const auto admit = cacheAdmission (100, 400, 400, caps);
    EXPECT_TRUE (admit.evaluated);
    EXPECT_TRUE (admit.allowed);
    EXPECT_EQ (admit.projectedBytes, 900u);
    // 100 + 400 + 500 makes 1000, and a projection equal to the whole budget is already refused.
    EXPECT_FALSE (cacheAdmission (100, 400, 500, caps).allowed);
}

TEST (SystemMemory, ParsesMeminfo)
{
    const auto status = parseMeminfo ("MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n");
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->totalBytes, 16384000ull * 1024);
    EXPECT_EQ (status->availableBytes, 8192000ull * 1024);

    // Without a MemAvailable line the available memory is the sum of free, buffers and cached: 100
    // + 50 + 25 = 175 kB.
    const auto old = parseMeminfo ("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 25 kB\n");
    ASSERT_TRUE (old.has_value());
    EXPECT_EQ (old->availableBytes, 175ull * 1024);
    EXPECT_FALSE (parseMeminfo ("garbage").has_value());

    EXPECT_TRUE (isLowMemory ({ 16 * gib, 10 * mib }));
    EXPECT_FALSE (isLowMemory ({ 16 * gib, 1 * gib }));

    const auto live = readSystemMemoryStatus();
    ASSERT_TRUE (live.has_value());
    EXPECT_GT (live->totalBytes, 0u);
}

TEST (HostProfilerLog, StartUpLine)
{
    HostProfiler::Capabilities caps;
    caps.totalPhysicalBytes = 16 * gib;
    // The 5 extra bytes must vanish when the value is rounded down to 8192 MB.
    caps.availablePhysicalBytes = 8 * gib + 5;
    caps.sampleCacheBudgetBytes = 512 * mib;
    caps.memoryPressure = 0.5f;
    caps.physicalCores = 4;
    caps.logicalProcessors = 8;
    caps.decoderThreads = 3;
    // headMs and disk were not set above, so the line shows their defaults.
    EXPECT_EQ (hostProfileLogLine (caps),
               "[hostprofile] ramTotalMB=16384 ramAvailMB=8192 cacheBudgetMB=512 pressure=0.50 cores=4/8 decoderThreads=3 headMs=2000 disk=unknown");
}
} // namespace plinova

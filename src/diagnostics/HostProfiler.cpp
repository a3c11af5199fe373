/*
 * Turns memory and processor figures into one immutable Capabilities record and derives cache
 * decisions from it. refresh probes the machine, or takes the test overrides, runs the figures
 * through the free functions below and swaps the new record in under the mutex. Readers take a
 * shared pointer or a copy, so they see one consistent set of figures. The settings and overrides
 * are read without the mutex, so the setters and refresh belong on the same thread.
 */
#include "diagnostics/HostProfiler.h"

#include "platform/SystemMemory.h"

#include <algorithm>

namespace plinova
{
namespace
{
constexpr uint64_t mib = 1048576u;
constexpr uint64_t budgetFloor = 536870912u;
constexpr uint64_t autoThreshold = 2147483648u;
constexpr double autoFactor = 0.65;

HostProfiler::MemoryFigures probeSystemMemory()
{
    HostProfiler::MemoryFigures figures;
    if (auto status = readSystemMemoryStatus())
    {
        figures.totalBytes = status->totalBytes;
        figures.availableBytes = status->availableBytes;
        figures.lowMemory = isLowMemory (*status);
    }
    else
    {
        // Without a memory status only the total is known. Reporting all of it as available makes
        // the pressure come out as 0 rather than as a false alarm.
        figures.totalBytes = (uint64_t) juce::SystemStats::getMemorySizeInMegabytes() * mib;
        figures.availableBytes = figures.totalBytes;
    }
    return figures;
}
} // namespace

HostProfiler::HostProfiler() = default;
HostProfiler::~HostProfiler() = default;

void HostProfiler::installDefaultRecord()
{
    std::lock_guard<std::mutex> lock (mutex_);
    record_ = std::make_shared<const Capabilities>();
}

std::shared_ptr<const HostProfiler::Capabilities> HostProfiler::published() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return record_;
}

void HostProfiler::refresh()
{
    const auto memory = memoryProbe_ ? memoryProbe_() : probeSystemMemory();

    Capabilities caps;
    caps.totalPhysicalBytes = memory.totalBytes;
    caps.availablePhysicalBytes = memory.availableBytes;
    caps.lowMemory = memory.lowMemory;
    caps.physicalCores = physicalOverride_ > 0 ? physicalOverride_ : juce::SystemStats::getNumPhysicalCpus();
    caps.logicalProcessors = logicalOverride_ > 0 ? logicalOverride_ : juce::SystemStats::getNumCpus();
    // The order matters: the percentage gives the budget, then the cap lowers it, and the floor is
    // applied last.
    caps.sampleCacheBudgetBytes = capCacheBudgetBytes (budgetBytesForPercent (caps.totalPhysicalBytes, budgetPercent_), budgetCapMiB_);
    caps.memoryPressure = memoryPressure (caps.totalPhysicalBytes, caps.availablePhysicalBytes);
    caps.decoderThreads = decoderThreadCount (caps.physicalCores);
    caps.headMs = 2000;

    // The record is built before the lock is taken, so readers wait only for a pointer swap. The
    // old record ends up in fresh, which is destroyed after the lock is released.
    auto fresh = std::make_shared<const Capabilities> (caps);
    std::lock_guard<std::mutex> lock (mutex_);
    record_.swap (fresh);
}

HostProfiler::Capabilities copyHostCapabilities (const HostProfiler& profiler)
{
    // The shared pointer keeps this record alive during the copy even if refresh publishes another
    // one meanwhile.
    if (auto record = profiler.published())
        return *record;
    return {};
}

// The automatic budget is 65 percent of the memory above 2 GiB, but at least 512 MiB. With 8 GiB
// that is 6 * 0.65 = 3.9 GiB; with 2.5 GiB it would be about 333 MiB, so the floor applies. The
// early return also keeps the unsigned subtraction from wrapping.
uint64_t defaultCacheBudgetBytes (uint64_t totalBytes)
{
    if (totalBytes <= autoThreshold)
        return budgetFloor;
    const auto budget = (uint64_t) ((double) (totalBytes - autoThreshold) * autoFactor);
    return std::max (budget, budgetFloor);
}

// A percentage of 0 or less selects the automatic budget. 25 percent of 16 GiB gives 4 GiB; 10
// percent of 4 GiB is about 410 MiB and is raised to 512 MiB.
uint64_t budgetBytesForPercent (uint64_t totalBytes, int percent)
{
    if (percent >= 1)
    {
        const auto budget = (uint64_t) ((double) percent / 100.0 * (double) totalBytes);
        return std::max (budget, budgetFloor);
    }
    return defaultCacheBudgetBytes (totalBytes);
}

uint64_t capCacheBudgetBytes (uint64_t budgetBytes, int capMiB)
{
    if (capMiB >= 1)
        budgetBytes = std::min (budgetBytes, (uint64_t) capMiB * mib);
    // The floor wins over the cap: a cap of 256 MiB still gives 512 MiB.
    return std::max (budgetBytes, budgetFloor);
}

// The share of memory in use, from 0 to 1: 4 GiB available of 16 GiB gives 0.75. The clamp covers
// an available figure larger than the total.
float memoryPressure (uint64_t totalBytes, uint64_t availableBytes)
{
    if (totalBytes == 0)
        return 0.0f;
    const auto pressure = 1.0 - (double) availableBytes / (double) totalBytes;
    return (float) std::clamp (pressure, 0.0, 1.0);
}

int decoderThreadCount (int physicalCores)
{
    // Leaves one core free but keeps at least one thread: 1 core gives 1, 8 give 7, and 16 are
    // held to 12.
    return std::clamp (physicalCores - 1, 1, 12);
}

int clampCacheBudgetPercent (int percent)
{
    if (percent <= 0)
        return 0;
    // Zero stays reserved for automatic; any positive value is moved into the range, so 5 becomes
    // 10 and 99 becomes 95.
    return std::clamp (percent, 10, 95);
}

int clampCacheBudgetCapMiB (int capMiB)
{
    return capMiB <= 0 ? 0 : capMiB;
}

CacheUsage cacheUsage (uint64_t cacheBytes, const HostProfiler::Capabilities& caps)
{
    CacheUsage usage;
    usage.cacheBytes = cacheBytes;
    usage.budgetBytes = caps.sampleCacheBudgetBytes;
    // The default record has a budget of 0; it counts as 0 percent used instead of dividing by
    // zero.
    usage.percent = usage.budgetBytes == 0 ? 0.0f : (float) ((double) cacheBytes * 100.0 / (double) usage.budgetBytes);
    usage.over80 = usage.percent > 80.0f;
    usage.over95 = usage.percent > 95.0f;
    usage.pressure = caps.memoryPressure;
    return usage;
}

CacheAdmission cacheAdmission (uint64_t requestBytes, uint64_t pendingBytes, uint64_t cacheBytes,
                               const HostProfiler::Capabilities& caps)
{
    CacheAdmission admission;
    // Nothing is asked for, so the default answer stands: allowed, but not evaluated.
    if (requestBytes == 0)
        return admission;
    admission.evaluated = true;
    admission.requestBytes = requestBytes;
    // Pending bytes count as if already cached, so requests under way cannot jointly overrun the
    // budget. With a budget of 1024 MiB, 700 cached, 100 pending and 200 requested make 1000, or
    // 97.7 percent, and the request is refused. A budget of 0 gives 0 percent and admits the
    // request.
    admission.projectedBytes = cacheBytes + pendingBytes + requestBytes;
    const auto budget = caps.sampleCacheBudgetBytes;
    admission.percent = budget == 0 ? 0.0f : (float) ((double) admission.projectedBytes * 100.0 / (double) budget);
    admission.over80 = admission.percent > 80.0f;
    admission.over95 = admission.percent > 95.0f;
    admission.allowed = ! admission.over95;
    return admission;
}

juce::String hostProfileLogLine (const HostProfiler::Capabilities& caps)
{
    return "[hostprofile] ramTotalMB=" + juce::String ((juce::int64) (caps.totalPhysicalBytes / mib))
         + " ramAvailMB=" + juce::String ((juce::int64) (caps.availablePhysicalBytes / mib))
         + " cacheBudgetMB=" + juce::String ((juce::int64) (caps.sampleCacheBudgetBytes / mib))
         + " pressure=" + juce::String (caps.memoryPressure, 2)
         + " cores=" + juce::String (caps.physicalCores) + "/" + juce::String (caps.logicalProcessors)
         + " decoderThreads=" + juce::String (caps.decoderThreads)
         + " headMs=" + juce::String (caps.headMs)
         + " disk=unknown";
}
} // namespace plinova

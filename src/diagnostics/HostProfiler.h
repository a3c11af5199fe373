#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace plinova
{
// Measures the machine's memory and processors and from them fixes the
// decoded-audio sample cache's budget and the decoder thread count. The
// record it publishes is immutable and shared; any thread may copy it.
class HostProfiler
{
public:
    struct Capabilities
    {
        uint64_t totalPhysicalBytes = 0;
        uint64_t availablePhysicalBytes = 0;
        uint64_t sampleCacheBudgetBytes = 0;
        float memoryPressure = 0.0f;
        bool lowMemory = false;
        int physicalCores = 0;
        int logicalProcessors = 0;
        int decoderThreads = 1;
        int headMs = 2000;
    };

    // Where refresh gets the memory figures; tests replace it.
    struct MemoryFigures
    {
        uint64_t totalBytes = 0;
        uint64_t availableBytes = 0;
        bool lowMemory = false;
    };
    using MemoryProbe = std::function<MemoryFigures()>;

    HostProfiler();
    ~HostProfiler();

    // Measures and publishes a new record (message thread).
    void refresh();

    // Owner's configuration: percent of RAM (0 = automatic) and cap in MiB (0 = none).
    void setBudgetPercent (int percent) { budgetPercent_ = percent; }
    void setBudgetCapMiB (int capMiB) { budgetCapMiB_ = capMiB; }
    int budgetPercent() const noexcept { return budgetPercent_; }
    int budgetCapMiB() const noexcept { return budgetCapMiB_; }

    void setMemoryProbe (MemoryProbe probe) { memoryProbe_ = std::move (probe); }
    void setCoreCounts (int physical, int logical) { physicalOverride_ = physical; logicalOverride_ = logical; }

    std::shared_ptr<const Capabilities> published() const;

    // Installs the default record (every field 0 but decoder threads 1 and head 2000).
    void installDefaultRecord();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Capabilities> record_;
    int budgetPercent_ = 0;
    int budgetCapMiB_ = 0;
    MemoryProbe memoryProbe_;
    int physicalOverride_ = 0;
    int logicalOverride_ = 0;
};

// A copy of the profiler's published record, or the default record.
HostProfiler::Capabilities copyHostCapabilities (const HostProfiler& profiler);

uint64_t defaultCacheBudgetBytes (uint64_t totalBytes);
uint64_t budgetBytesForPercent (uint64_t totalBytes, int percent);
uint64_t capCacheBudgetBytes (uint64_t budgetBytes, int capMiB);
float memoryPressure (uint64_t totalBytes, uint64_t availableBytes);
int decoderThreadCount (int physicalCores);

// Owner's clamps of the two settings.
int clampCacheBudgetPercent (int percent);
int clampCacheBudgetCapMiB (int capMiB);

struct CacheUsage
{
    uint64_t cacheBytes = 0;
    uint64_t budgetBytes = 0;
    float percent = 0.0f;
    bool over80 = false;
    bool over95 = false;
    float pressure = 0.0f;
};
CacheUsage cacheUsage (uint64_t cacheBytes, const HostProfiler::Capabilities& caps);

struct CacheAdmission
{
    bool evaluated = false;
    bool allowed = true;
    bool over80 = false;
    bool over95 = false;
    uint64_t requestBytes = 0;
    uint64_t projectedBytes = 0;
    float percent = 0.0f;
};
CacheAdmission cacheAdmission (uint64_t requestBytes, uint64_t pendingBytes, uint64_t cacheBytes,
                               const HostProfiler::Capabilities& caps);

// The start-up line: "[hostprofile] ramTotalMB=... disk=unknown".
juce::String hostProfileLogLine (const HostProfiler::Capabilities& caps);
} // namespace plinova

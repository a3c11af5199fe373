// One preload plan over a full Set: 40 Banks of 24 carts (960 carts with
// library assets of 30 s to 10 min), one Bank active and three more on
// screen, some carts pressed, a 2 GiB budget. Each iteration plans from a
// clean state (nothing in flight), so all 960 heads and the admitted full
// decodes are submitted; the decode jobs go to a recording stand-in, and the
// log lines go to a logger that drops them.

#include "BenchResidencyStubs.h"
#include "model/SetModel.h"
#include "residency/HotStartController.h"
#include "residency/ICartWallView.h"
#include "residency/ICueEngine.h"
#include "residency/IMediaDurationSource.h"
#include "residency/IPreloadQueue.h"
#include "residency/PadResidency.h"
#include "residency/PreloadScheduler.h"
#include "residency/SampleCache.h"

#include <benchmark/benchmark.h>

#include <unordered_map>

namespace
{
using namespace plinova;
using namespace plinova::bench;

class Durations final : public IMediaDurationSource
{
public:
    int32_t assetDurationMs (const juce::String& id) const override
    {
        const auto it = ms.find (id);
        return it != ms.end() ? it->second : 0;
    }
    std::unordered_map<juce::String, int32_t> ms;
};

void BM_SchedulePreloadsFullSet (benchmark::State& state)
{
    DropLogger logger;
    auto* previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (&logger);

    SetModel model;
    while (model.addBank() >= 0) {}
    Durations durations;
    juce::Random random (7);
    for (const auto& bank : model.banks)
        for (int slot = 0; slot < bank.padCount(); ++slot)
        {
            auto* cart = model.getOrCreateCart (bank.index, slot);
            cart->filePath = "/media/plinova/cue-" + juce::String (cart->id) + ".wav";
            cart->mediaAssetId = "asset-" + juce::String (cart->id);
            durations.ms[cart->mediaAssetId] = 30000 + random.nextInt (570000);
        }

    SampleCache cache;
    CountingQueue queue;
    StubEngine engine;
    StubWall wall ({ 1, 2, 3 });
    PadResidency residency (model, cache, queue, wall);
    residency.setDeviceRate (48000.0);
    residency.setMediaDurations (&durations);
    for (int i = 0; i < 200; ++i)
        residency.cueUsage().recordPress (1 + random.nextInt ((int) model.carts.size()));
    HotStartController hotStart (model, cache, queue, engine, residency);
    PreloadScheduler scheduler (model, cache, queue, engine, wall, residency, hotStart);
    scheduler.setCapabilitiesSource ([]
    {
        HostProfiler::Capabilities caps;
        caps.sampleCacheBudgetBytes = 2ull << 30;
        return caps;
    });
    scheduler.setDelayedCall ([] (int, std::function<void()>) {});

    for (auto _ : state)
    {
        state.PauseTiming();
        scheduler.resetForSetSwitch();
        for (int i = 0; i < 200; ++i)
            residency.cueUsage().recordPress (1 + random.nextInt ((int) model.carts.size()));
        state.ResumeTiming();

        scheduler.schedulePreloads();
        benchmark::DoNotOptimize (queue.jobs);
    }

    state.counters["carts"] = (double) model.carts.size();
    state.counters["jobsPerPlan"] = benchmark::Counter ((double) queue.jobs / (double) state.iterations());
    juce::Logger::setCurrentLogger (previous);
}
BENCHMARK (BM_SchedulePreloadsFullSet)->Unit (benchmark::kMicrosecond);
} // namespace

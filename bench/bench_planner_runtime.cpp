// The planner runtime as the program hosts it, over a media library holding
// one READY asset (two seconds of stereo sine at 44.1 kHz, decoded to 48 kHz):
// - the Set-switch park for a 960-cart Set, split as the "[planner.park]
//   swapped" line reports it: fenceMs (an engine fence applied by a
//   simulated audio callback of 128 frames at 48 kHz), swapMs (park and swap
//   to the spare host), registerMs (960 cues upserted) and totalMs (with the
//   planner started and the topology handed over);
// - trigger-to-sound: from a trigger command to the first non-zero output
//   sample of EngineCore, starting from a full grant and from a plain buffer;
// - grant cost on the audio thread: acquire and release of a full grant.

#include "../tests/common/AudioFixtures.h"
#include "BenchSupport.h"
#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineCore.h"
#include "model/SQLiteDatabase.h"
#include "residency/PlannerHostPark.h"
#include "residency/PlannerRuntime.h"
#include "engine/SampleBuffer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;

constexpr double deviceRate = 48000.0;
constexpr int blockFrames = 128;

double msSince (Clock::time_point from)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - from).count();
}

template <typename Predicate>
bool waitUntil (Predicate predicate, int timeoutMs = 30000)
{
    const auto until = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (Clock::now() < until)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return predicate();
}

// A temporary media library with the asset "a1" and its cue metadata.
struct MediaFixture
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("plinova-bench", "");
    juce::File database = folder.getChildFile ("media.db");
    juce::File audio = folder.getChildFile ("a1.wav");
    bool ok = false;

    MediaFixture()
    {
        juce::Logger::setCurrentLogger (&logger);
        constexpr int frames = 88200;
        folder.createDirectory();
        ok = plinova::test::writeWav (audio, plinova::test::makeSine (2, frames, 44100.0, 440.0, 0.5f), 44100.0);
        SQLiteDatabase db;
        ok = ok && db.open (database)
          && db.exec ("CREATE TABLE cue_meta (media_key TEXT PRIMARY KEY, media_asset_id TEXT, status INTEGER, "
                      "meta_version INTEGER, src_frames INTEGER, src_rate REAL, channels INTEGER, lufs REAL, "
                      "auto_trim_start INTEGER, auto_trim_end INTEGER, seek_safe INTEGER);"
                      "INSERT INTO cue_meta VALUES ('asset:a1', 'a1', 1, 2, "
                      + juce::String (frames) + ", 44100.0, 2, -14.0, 0, 0, 1);");
        db.close();
    }
    ~MediaFixture()
    {
        folder.deleteRecursively();
        juce::Logger::setCurrentLogger (nullptr);
    }

    std::unique_ptr<PlannerRuntime> makeRuntime() const
    {
        return std::make_unique<PlannerRuntime> (database, 536870912ull, 120.0, deviceRate);
    }

    // Cart ids 1..count over banks of 24 pads, all on the one asset.
    bool registerCarts (PlannerRuntime& runtime, int count, const juce::String& setId) const
    {
        bool all = runtime.registerMediaFile ("a1", audio);
        for (int cart = 1; cart <= count; ++cart)
            all = runtime.upsertCue (cart, setId, "bank-" + juce::String ((cart - 1) / 24), (cart - 1) % 24, "a1", 0, 2000,
                                     44100.0, false)
               && all;
        return all;
    }

    bench::DropLogger logger;
};

// A fully decoded cart 1, ready for grants.
bool planFullCart (const MediaFixture& fx, PlannerRuntime& runtime, int32_t& slot, uint64_t& key)
{
    return fx.ok && fx.registerCarts (runtime, 1, "set-A") && runtime.startPlanner()
        && (runtime.setTopology ({ 1 }, {}, {}, {}, true), true)
        && waitUntil ([&] { return runtime.readinessOf (1) == ReadinessBadge::FullReady; })
        && runtime.lookupCue (1, slot, key);
}

// Renders blocks of EngineCore on its own thread at real-time pace, as the
// device callback would.
struct SimulatedCallback
{
    EngineCore core;
    EngineCommandQueue queue;
    BusRouting routing;
    std::atomic<bool> stop { false };
    std::thread thread;

    SimulatedCallback()
    {
        core.prepare (deviceRate, blockFrames);
        thread = std::thread ([this] {
            juce::AudioBuffer<float> device (12, blockFrames);
            const auto period = std::chrono::microseconds ((int) (blockFrames / deviceRate * 1.0e6));
            auto next = Clock::now();
            while (! stop.load())
            {
                core.render (device, queue, routing);
                next += period;
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~SimulatedCallback()
    {
        stop.store (true);
        thread.join();
    }
};

void BM_PlannerParkSwap960Carts (benchmark::State& state)
{
    constexpr int carts = 960;
    MediaFixture fx;
    auto runtime = fx.makeRuntime();
    SimulatedCallback callback;
    std::vector<int32_t> active, other;
    for (int cart = 1; cart <= carts; ++cart)
        (cart <= 24 ? active : other).push_back (cart);

    double fenceMs = 0, swapMs = 0, registerMs = 0, totalMs = 0;
    int set = 0;
    uint64_t posted = 0; // fences posted to the simulated callback
    for (auto _ : state)
    {
        if (! runtime->waitForSpare (30000))
        {
            state.SkipWithError ("no spare host");
            break;
        }
        const auto entered = Clock::now();
        PlannerHostParkWait wait (EngineFence { [&] {
                                                   EngineCommand c;
                                                   c.type = (int32_t) EngineCommandType::plannerHostFence;
                                                   if (! callback.queue.push (c))
                                                       return false;
                                                   ++posted;
                                                   return true;
                                               },
                                                [&] { return posted; },
                                                [&] { return callback.core.fenceCount.load (std::memory_order_acquire); },
                                                [] { return (uint64_t) 0; }, [] { return false; } });
        auto step = wait.begin();
        while (step == PlannerHostParkWait::Step::wait)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            step = wait.poll();
        }
        if (step != PlannerHostParkWait::Step::swap)
        {
            state.SkipWithError ("fence not posted");
            break;
        }
        const double fenced = msSince (entered);
        runtime->parkAndSwapHost();
        const double swapped = msSince (entered);
        if (! fx.registerCarts (*runtime, carts, "set-" + juce::String (++set)))
        {
            state.SkipWithError ("registration refused");
            break;
        }
        const double registered = msSince (entered);
        runtime->startPlanner();
        runtime->setTopology (active, {}, {}, other, true);
        const double total = msSince (entered);
        state.SetIterationTime (total / 1000.0);
        fenceMs += fenced;
        swapMs += swapped - fenced;
        registerMs += registered - swapped;
        totalMs += total;

        state.PauseTiming();
        while (runtime->reapParkedHosts (8) > 0) {}
        state.ResumeTiming();
    }
    const double n = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["fenceMs"] = fenceMs / n;
    state.counters["swapMs"] = swapMs / n;
    state.counters["registerMs"] = registerMs / n;
    state.counters["totalMs"] = totalMs / n;
    state.counters["spareHits"] = runtime->spareHits();
    state.counters["spareMisses"] = runtime->spareMisses();
}
BENCHMARK (BM_PlannerParkSwap960Carts)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// Trigger-to-sound through EngineCore: range 0 plays the cart from the
// planner's full grant, range 1 from a plain buffer of the same sine.
void BM_TriggerToSound (benchmark::State& state)
{
    const bool fromGrant = state.range (0) == 0;
    MediaFixture fx;
    auto runtime = fx.makeRuntime();
    int32_t slot = -1;
    uint64_t key = 0;
    if (fromGrant && ! planFullCart (fx, *runtime, slot, key))
    {
        state.SkipWithError ("the cue did not become full-ready");
        return;
    }
    IPlannerGrants* grants = runtime.get();

    SampleBuffer buffer;
    buffer.audio = plinova::test::makeSine (2, 96000, deviceRate, 440.0, 0.5f);
    buffer.sampleRate = deviceRate;

    EngineCore core;
    core.prepare (deviceRate, blockFrames);
    core.setPlannerRuntime (&grants, fromGrant);
    EngineCommandQueue queue;
    BusRouting routing;
    juce::AudioBuffer<float> device (12, blockFrames);
    juce::ScopedNoDenormals noDenormals;

    int64_t blocks = 0, missed = 0;
    for (auto _ : state)
    {
        EngineCommand c;
        c.type = (int32_t) EngineCommandType::triggerCart;
        c.cartId = 1;
        if (fromGrant)
        {
            c.plannerSlot = slot;
            c.plannerKey = key;
        }
        else
        {
            c.buffer = &buffer;
            buffer.activeVoices.fetch_add (1);
        }
        core.applyCommand (c);
        bool sounded = false;
        for (int block = 0; block < 8 && ! sounded; ++block)
        {
            core.render (device, queue, routing);
            ++blocks;
            for (int i = 0; i < blockFrames && ! sounded; ++i)
                sounded = device.getSample (0, i) != 0.0f;
        }
        missed += sounded ? 0 : 1;

        state.PauseTiming();
        core.stopAllVoicesNow();
        state.ResumeTiming();
    }
    const double n = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["blocks_to_sound"] = (double) blocks / n;
    state.counters["silent_triggers"] = (double) missed;
    state.counters["full_grants"] = (double) core.grantStatistics.full.load();
    core.stopAllVoicesNow();
}
BENCHMARK (BM_TriggerToSound)->Arg (0)->Arg (1)->ArgName ("plain")->Unit (benchmark::kMicrosecond);

// What the audio thread pays to take and give back a full grant.
void BM_FullGrantAcquireRelease (benchmark::State& state)
{
    MediaFixture fx;
    auto runtime = fx.makeRuntime();
    int32_t slot = -1;
    uint64_t key = 0;
    if (! planFullCart (fx, *runtime, slot, key))
    {
        state.SkipWithError ("the cue did not become full-ready");
        return;
    }
    int64_t refused = 0;
    for (auto _ : state)
    {
        auto grant = runtime->acquireFullGrant (slot, key);
        refused += grant.empty() ? 1 : 0;
        benchmark::DoNotOptimize (grant.fullSamples);
        runtime->releaseGrant (grant);
    }
    state.counters["refused"] = (double) refused;
}
BENCHMARK (BM_FullGrantAcquireRelease)->Unit (benchmark::kNanosecond);
} // namespace

// Asynchronous Set switches in the whole main component, between two Sets of
// 40 Banks x 24 pads, with 16 cues of the first Set playing on a manually
// real-time clocked virtual output device (48 kHz, 256-frame blocks, on the
// device's own thread, as a sound card would call). Per switch, from the
// program's own "[set-switch]" timings:
// - hop2Ms (the commit turn) and mtTurnMaxMs (longest measured message-thread
//   step), reported at the 95th percentile against three 33 ms ticks;
// - prepare + modelLoad + cueUsage (the commit's own work on the model);
// - dbOpenMs (the store hand-over in the commit turn: the old store closes on
//   a worker, so this holds only the new file's open);
// - the underrun delta of every switch (must be 0).
// Run under a display (xvfb-run).

#include "BenchSetSwitchSupport.h"
#include "BenchSupport.h"
#include "BenchSwitchSets.h"
#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
using namespace plinova;

constexpr const char* deviceName = "Bench Switch Output";
constexpr int blockFrames = 256;
constexpr double tickMs = 1000.0 / 30.0;
constexpr int playingVoices = 16;


struct Rig
{
    Rig()
    {
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
        setAppDataFolderOverride (bench::benchFolder ("switch"));
        files = bench::benchFolder ("switch-files");

        juce::Array<juce::File> longCues, shortCues;
        for (int i = 0; i < playingVoices; ++i)
        {
            longCues.add (files.getChildFile ("long-" + juce::String (i) + ".wav"));
            bench::writeSwitchSine (longCues.getLast(), 40, 2, 110.0 + 20.0 * i);
        }
        for (int i = 0; i < 8; ++i)
        {
            shortCues.add (files.getChildFile ("short-" + juce::String (i) + ".wav"));
            bench::writeSwitchSine (shortCues.getLast(), 2, 2, 300.0 + 30.0 * i);
        }
        juce::Array<juce::File> aCues (longCues);
        aCues.addArray (shortCues);
        // Pad by pad, each Set's files in turn.
        auto inTurn = [] (const juce::Array<juce::File>& cues) {
            return [cues] (Cart& cart, int bank, int slot) {
                cart.filePath = cues[(bank * bench::switchSetPadsPerBank + slot) % cues.size()].getFullPathName();
            };
        };
        setA = bench::writeSwitchSet (files.getChildFile ("A.plinova"), "A", inTurn (aCues));
        setB = bench::writeSwitchSet (files.getChildFile ("B.plinova"), "B", inTurn (shortCues));

        main = bench::openSwitchMain (quiet);

        auto& manager = main->engine().deviceManager();
        type = bench::openVirtualOutput (manager, deviceName, 2, blockFrames, VirtualAudioIODevice::ClockMode::realTime);
        runUntil ([this] { return main->sampleCache().getSampleRate() == 48000.0; });

        switchTo (setA);
        auto defaults = main->setModel().cartDefaults;
        defaults.concurrency = CartConcurrency::multi;
        main->setModel().setCartDefaults (defaults);
        // Resident cues, as the preloads of a Set in use would have them.
        for (int i = 0; i < playingVoices; ++i)
            if (const auto* cart = main->setModel().findCart (0, i))
                main->sampleCache().getOrLoadFull (cart->id, juce::File (cart->filePath));
        for (int i = 0; i < playingVoices; ++i)
            main->triggerSlot (0, i);
        runUntil ([this] { return main->engine().core().activeVoiceCount.load() >= playingVoices; });
    }

    ~Rig()
    {
        juce::Logger::setCurrentLogger (nullptr);
        main.reset();
        files.deleteRecursively();
    }

    static void runUntil (const std::function<bool()>& done) { bench::runMessagesUntil (done); }

    // One asynchronous switch, the audio clock running meanwhile.
    bool switchTo (const juce::File& file) { return bench::switchMainTo (*main, file); }

    bench::DropLogger quiet;
    juce::File files, setA, setB;
    std::unique_ptr<MainComponent> main;
    VirtualAudioIODeviceType* type = nullptr;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::min<double> ((double) values.size() - 1.0, std::ceil (p * (double) values.size()) - 1.0)];
}

void BM_AsyncSetSwitch (benchmark::State& state)
{
    auto& r = rig();
    std::vector<double> hop2, turnMax, own, dbOpen;
    int64_t worstUnderruns = 0;
    int failed = 0;
    int fewestVoices = playingVoices;
    bool toB = true;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        const auto target = toB ? r.setB : r.setA;
        toB = ! toB;
        if (! r.switchTo (target))
        {
            ++failed;
            continue;
        }
        const auto& t = r.main->switchTimings();
        hop2.push_back (t.hop2Ms);
        turnMax.push_back (t.mtTurnMaxMs);
        own.push_back (t.prepareMs + t.modelLoadMs + t.cueUsageMs);
        dbOpen.push_back (t.dbOpenMs);
        worstUnderruns = std::max<int64_t> (worstUnderruns, t.underrunDelta());
        state.SetIterationTime (t.hop2Ms / 1000.0);
        fewestVoices = std::min (fewestVoices, (int) r.main->engine().core().activeVoiceCount.load());
    }
    state.counters["hop2Ms_p95"] = percentile (hop2, 0.95);
    state.counters["mtTurnMaxMs_p95"] = percentile (turnMax, 0.95);
    state.counters["budgetMs_3ticks"] = 3.0 * tickMs;
    state.counters["prepModelUsageMs_p95"] = percentile (own, 0.95);
    state.counters["prepModelUsageMs_max"] = percentile (own, 1.0);
    state.counters["dbOpenMs_p95"] = percentile (dbOpen, 0.95);
    state.counters["underrunDelta_max"] = (double) worstUnderruns;
    state.counters["voicesPlaying_min"] = fewestVoices;
    state.counters["wallSeconds"] = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    state.counters["failedSwitches"] = failed;
    std::fprintf (stderr, "%s\n%s\n", r.main->switchTimings().totalLine().toRawUTF8(),
                  r.main->switchTimings().subphaseLine().toRawUTF8());
}
BENCHMARK (BM_AsyncSetSwitch)->Iterations (juce::SystemStats::getEnvironmentVariable ("PLINOVA_BENCH_LOG", {}).isNotEmpty() ? 8 : 40)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

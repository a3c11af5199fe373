// The cart wall's trigger path in the whole main component, on a manually
// clocked virtual output device (48 kHz, 256-frame blocks):
// - click to first non-zero sample: the pad press (MainComponent::triggerSlot,
//   timed on the message thread) and the number of device blocks rendered
//   after it until bus 0 holds a non-zero sample (1 = the first block after
//   the command reached the engine), for a resident full buffer, a resident
//   hot-start head only, and a cold pad (nothing resident), over 5 s, 60 s
//   and 10 min cues;
// - the pad display's 30 Hz work (cue ledger, pad progress, readiness pass)
//   for 4 panels x 24 pads with 64 voices playing, as a share of a 33 ms tick.
// Planner grants are not measured: the planner is not part of this build.
// Run under a display (xvfb-run).

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

namespace
{
using namespace plinova;

constexpr const char* deviceName = "Bench Output";
constexpr int blockFrames = 256;
constexpr double tickMs = 1000.0 / 30.0;

bool writeSine (const juce::File& file, int seconds)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    juce::AudioBuffer<float> block (2, 48000);
    for (int i = 0; i < 48000; ++i)
    {
        // Starts at a non-zero sample so the first frame played shows.
        const float v = 0.2f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        block.setSample (0, i, v);
        block.setSample (1, i, v);
    }
    for (int s = 0; s < seconds; ++s)
        if (! writer->writeFromAudioSampleBuffer (block, 0, 48000))
            return false;
    return true;
}

// One main component for the whole run, on the manual device.
struct Rig
{
    Rig()
    {
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
        setAppDataFolderOverride (bench::benchFolder ("cartwall"));
        files = bench::benchFolder ("cartwall-files");

        main = std::make_unique<MainComponent> (juce::File());
        juce::Logger::setCurrentLogger (&quiet);
        runUntil ([this] { return main->currentSetFile().isNotEmpty(); });

        auto& manager = main->engine().deviceManager();
        type = bench::openManualBenchOutput (manager, deviceName, blockFrames);
        runUntil ([this] { return main->sampleCache().getSampleRate() == 48000.0; });

        // Heads for every cue over a second long.
        auto policy = main->hotStart().policy();
        policy.thresholdSeconds = 1;
        main->hotStart().setPolicy (policy);

        auto defaults = main->setModel().cartDefaults;
        defaults.concurrency = CartConcurrency::multi;
        main->setModel().setCartDefaults (defaults);

        for (int seconds : { 5, 60, 600 })
        {
            const auto file = files.getChildFile ("cue-" + juce::String (seconds) + ".wav");
            writeSine (file, seconds);
            auto* cart = main->setModel().getOrCreateCart (0, (int) cueSlots.size());
            cart->name = "Cue " + juce::String (seconds);
            cart->filePath = file.getFullPathName();
            cueSlots[seconds] = cart->slot;
        }
        main->refreshPadButtons();
    }

    ~Rig()
    {
        juce::Logger::setCurrentLogger (nullptr);
        main.reset();
        files.deleteRecursively();
    }

    static void runUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    VirtualAudioIODevice& device() { return *type->findDevice (deviceName); }

    bool lastBlockSounds()
    {
        const auto captured = type->getCapture (deviceName)->read();
        const int n = captured.getNumSamples();
        for (int i = juce::jmax (0, n - blockFrames); i < n; ++i)
            if (captured.getSample (0, i) != 0.0f)
                return true;
        return false;
    }

    void silence()
    {
        main->panic();
        device().renderBlocks (8);
    }

    bench::DropLogger quiet;
    juce::File files;
    std::unique_ptr<MainComponent> main;
    VirtualAudioIODeviceType* type = nullptr;
    std::map<int, int> cueSlots;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

enum Source { resident = 0, headOnly = 1, cold = 2 };

void BM_ClickToFirstSample (benchmark::State& state)
{
    auto& r = rig();
    const auto source = (Source) state.range (0);
    const int seconds = (int) state.range (1);
    const int slot = r.cueSlots[seconds];
    auto* cart = r.main->setModel().findCart (0, slot);
    auto& cache = r.main->sampleCache();

    double blocksTotal = 0.0, pressTotal = 0.0, worstBlocks = 0.0;
    for (auto _ : state)
    {
        r.silence();
        Rig::runUntil ([] { return true; });
        switch (source)
        {
            case resident:
                cache.evictHead (cart->id);
                cache.getOrLoadFull (cart->id, juce::File (cart->filePath));
                break;
            case headOnly:
                cache.evict (cart->id);
                if (cache.findHead (cart->id) == nullptr)
                    r.main->hotStart().resolveColdPressHead (*cart);
                break;
            case cold:
                cache.evict (cart->id);
                cache.evictHead (cart->id);
                break;
        }
        cache.reapRetired();

        const double start = juce::Time::getMillisecondCounterHiRes();
        r.main->triggerSlot (0, slot);
        const double pressMs = juce::Time::getMillisecondCounterHiRes() - start;

        int blocks = 0;
        while (blocks < 200)
        {
            r.device().renderBlocks (1);
            ++blocks;
            if (r.lastBlockSounds())
                break;
        }
        state.SetIterationTime (pressMs / 1000.0);
        pressTotal += pressMs;
        blocksTotal += blocks;
        worstBlocks = juce::jmax (worstBlocks, (double) blocks);
    }
    r.silence();
    cache.evict (cart->id);
    cache.evictHead (cart->id);
    Rig::runUntil ([] { return true; });

    const double n = (double) state.iterations();
    state.counters["pressMs"] = pressTotal / n;
    state.counters["blocksToSound"] = blocksTotal / n;
    state.counters["worstBlocks"] = worstBlocks;
    state.SetLabel (juce::String (source == resident ? "resident full" : source == headOnly ? "head only" : "cold").toStdString() + " "
                    + std::to_string (seconds) + " s");
}
BENCHMARK (BM_ClickToFirstSample)
    ->ArgsProduct ({ { resident, headOnly, cold }, { 5, 60, 600 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (10);

// The pad display's share of a 30 Hz tick: 96 pads shown, 64 voices playing.
void BM_PadDisplayRefresh (benchmark::State& state)
{
    auto& r = rig();
    auto& model = r.main->setModel();
    const auto file = r.files.getChildFile ("cue-5.wav");
    std::vector<Cart*> carts;
    for (int bank = 0; bank < 4; ++bank)
        for (int slot = 0; slot < 24; ++slot)
        {
            if (bank == 0 && slot < 3)
                continue;
            auto* cart = model.getOrCreateCart (bank, slot);
            cart->name = "Pad " + juce::String (bank) + "." + juce::String (slot);
            cart->filePath = file.getFullPathName();
            cart->playback.behaviorState = SettingState::override;
            cart->playback.behaviorOverride = CartBehavior::looped;
            carts.push_back (cart);
        }
    r.main->refreshBankPanelsAfterModelChange();
    for (int i = 0; i < 64; ++i)
        r.main->triggerCart (*carts[(size_t) i], false);
    r.device().renderBlocks (4);

    double total = 0.0;
    for (auto _ : state)
    {
        r.device().renderBlocks (6); // one tick of audio
        const double start = juce::Time::getMillisecondCounterHiRes();
        r.main->updateCueLedger();
        r.main->pruneCueLedger();
        r.main->updateNowPlaying();
        r.main->updateSetsWithPlayingCues();
        r.main->refreshPadReadinessTags();
        const double ms = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (ms / 1000.0);
        total += ms;
    }
    state.counters["voices"] = (double) r.main->cueLedger().size();
    state.counters["shareOfTickPct"] = 100.0 * (total / (double) state.iterations()) / tickMs;
    r.silence();
}
BENCHMARK (BM_PadDisplayRefresh)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (300);
} // namespace

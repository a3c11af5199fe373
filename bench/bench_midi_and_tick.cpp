// The MIDI path in the whole main component, on a manually clocked virtual
// output device:
// - note-on to trigger post: from the MIDI input thread's call into the
//   router to the end of MainComponent::handleMidiNoteOn (the engine command
//   posted), while the message thread is kept busy by a stream of 2 ms jobs
//   posted every 5 ms; p50/p95/max against one 33 ms tick;
// - a controller 7 sweep at 100 messages/s, each one setting the master
//   volume and writing "app.master_volume": the time each message takes on
//   the message thread, how many writes were made and how many messages took
//   longer than a tick (stalls).
// - a hotkey no pad has on a crafted Set whose first Bank claims a
//   100000 x 100000 grid (the key walks only the slots the panels show):
//   p50/p99/max of MainComponent::keyPressed against a 33 ms tick;
// - the whole 30 Hz tick (MainComponent::runTick) with 40 Banks, 4 panels x
//   24 pads holding looped cues and 64 voices playing: p50/p99/max against
//   a 33 ms tick.
// Run under a display (xvfb-run).

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
using namespace plinova;

constexpr const char* deviceName = "Bench MIDI Output";
constexpr double tickMs = 1000.0 / 30.0;

struct Rig
{
    Rig()
    {
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
        setAppDataFolderOverride (bench::benchFolder ("midi"));
        files = bench::benchFolder ("midi-files");
        main = std::make_unique<MainComponent> (juce::File());
        juce::Logger::setCurrentLogger (&quiet);
        runUntil ([this] { return main->currentSetFile().isNotEmpty(); });

        auto& manager = main->engine().deviceManager();
        type = bench::openVirtualOutput (manager, deviceName, 12, 256, VirtualAudioIODevice::ClockMode::manual);
        runUntil ([this] { return main->sampleCache().getSampleRate() == 48000.0; });

        // A one-second cue on note 60, decoded ahead.
        const auto file = files.getChildFile ("cue.wav");
        {
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
            out.release();
            juce::AudioBuffer<float> block (2, 48000);
            block.clear();
            block.setSample (0, 0, 0.5f);
            writer->writeFromAudioSampleBuffer (block, 0, 48000);
        }
        auto* cart = main->setModel().getOrCreateCart (0, 0);
        cart->filePath = file.getFullPathName();
        cart->midiNote = 60;
        cartId = cart->id;
        main->sampleCache().getOrLoadFull (cart->id, file);
        cueFile = file;
        main->settings().setString ("midi.bindings", "1,0,7,-1;");
        main->loadMidiBindings();
    }

    ~Rig()
    {
        juce::Logger::setCurrentLogger (nullptr);
        main.reset();
        files.deleteRecursively();
    }

    static void runUntil (const std::function<bool()>& done, int maxLoops = 2000)
    {
        for (int i = 0; i < maxLoops && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    bench::DropLogger quiet;
    juce::File files;
    std::unique_ptr<MainComponent> main;
    VirtualAudioIODeviceType* type = nullptr;
    int cartId = -1;
    juce::File cueFile;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void reportPercentiles (benchmark::State& state, std::vector<double> samples, const char* prefix)
{
    if (samples.empty())
        return;
    std::sort (samples.begin(), samples.end());
    auto at = [&samples] (double q) { return samples[(size_t) std::min ((double) samples.size() - 1, q * (double) samples.size())]; };
    state.counters[std::string (prefix) + "p50_ms"] = at (0.50);
    state.counters[std::string (prefix) + "p95_ms"] = at (0.95);
    state.counters[std::string (prefix) + "p99_ms"] = at (0.99);
    state.counters[std::string (prefix) + "p99_of_tick"] = at (0.99) / tickMs;
    state.counters[std::string (prefix) + "max_ms"] = samples.back();
    state.counters[std::string (prefix) + "p95_of_tick"] = at (0.95) / tickMs;
}

void BM_NoteOnToTriggerPostWithBusyMessageThread (benchmark::State& state)
{
    auto& r = rig();
    auto& router = r.main->midiRouter();
    auto original = router.onNoteOn;
    std::atomic<double> sentAt { 0.0 };
    double handledAt = 0.0;
    router.onNoteOn = [&] (int note, int channel, float velocity) {
        original (note, channel, velocity);
        handledAt = nowMs();
    };

    // The message thread's other work: a 2 ms job every 5 ms.
    std::atomic<bool> busy { true };
    std::thread filler ([&busy] {
        while (busy)
        {
            juce::MessageManager::callAsync ([] {
                const auto until = nowMs() + 2.0;
                while (nowMs() < until)
                {
                }
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::vector<double> samples;
    for (auto _ : state)
    {
        handledAt = 0.0;
        std::thread midi ([&] {
            sentAt = nowMs();
            router.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        });
        midi.join();
        Rig::runUntil ([&] { return handledAt != 0.0; }, 100000);
        const double latency = handledAt - sentAt.load();
        samples.push_back (latency);
        state.SetIterationTime (latency / 1000.0);
        r.main->handleMidiNoteOff (60, 1);
        r.type->findDevice (deviceName)->renderBlocks (2);
    }
    busy = false;
    filler.join();
    router.onNoteOn = original;
    reportPercentiles (state, samples, "");
}
BENCHMARK (BM_NoteOnToTriggerPostWithBusyMessageThread)->UseManualTime()->Iterations (300)->Unit (benchmark::kMillisecond);

void BM_Cc7SweepPersistingMasterVolume (benchmark::State& state)
{
    auto& r = rig();
    std::vector<double> samples;
    int writes = 0;
    for (auto _ : state)
    {
        // One second of a fader sweep at 100 messages/s.
        for (int i = 0; i < 100; ++i)
        {
            const auto due = nowMs() + 10.0;
            const double t0 = nowMs();
            r.main->handleMidiControlChange (1, 7, (float) (i % 128) / 127.0f);
            samples.push_back (nowMs() - t0);
            ++writes;
            Rig::runUntil ([due] { return nowMs() >= due; }, 1000);
        }
    }
    const auto stalls = std::count_if (samples.begin(), samples.end(), [] (double ms) { return ms > tickMs; });
    state.counters["writes"] = writes;
    state.counters["stalls_over_tick"] = (double) stalls;
    reportPercentiles (state, samples, "msg_");
}
BENCHMARK (BM_Cc7SweepPersistingMasterVolume)->Iterations (3)->Unit (benchmark::kMillisecond);

void BM_KeyOnACraftedHugeGrid (benchmark::State& state)
{
    auto& r = rig();
    auto& bank = r.main->setModel().banks[0];
    const auto rows = bank.gridRows, cols = bank.gridCols;
    bank.gridRows = 100000;
    bank.gridCols = 100000;
    std::vector<double> samples;
    for (auto _ : state)
    {
        const double start = nowMs();
        const bool answered = r.main->keyPressed (juce::KeyPress ('z'));
        const double ms = nowMs() - start;
        benchmark::DoNotOptimize (answered);
        samples.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    bank.gridRows = rows;
    bank.gridCols = cols;
    reportPercentiles (state, samples, "");
}
BENCHMARK (BM_KeyOnACraftedHugeGrid)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);

void BM_WholeTickWithFortyBanksAndSixtyFourVoices (benchmark::State& state)
{
    auto& r = rig();
    auto& model = r.main->setModel();
    auto defaults = model.cartDefaults;
    defaults.concurrency = CartConcurrency::multi;
    model.setCartDefaults (defaults);
    while (model.banks.size() < 40 && model.addBank() >= 0)
    {
    }
    std::vector<Cart*> carts;
    for (int bank = 0; bank < 4; ++bank)
        for (int slot = 0; slot < 24; ++slot)
        {
            auto* cart = model.getOrCreateCart (bank, slot);
            cart->name = "Pad " + juce::String (bank) + "." + juce::String (slot);
            cart->filePath = r.cueFile.getFullPathName();
            cart->hotkey = {};
            cart->playback.behaviorState = SettingState::override;
            cart->playback.behaviorOverride = CartBehavior::looped;
            carts.push_back (cart);
        }
    r.main->refreshBankPanelsAfterModelChange();
    for (int i = 0; i < 64; ++i)
        r.main->triggerCart (*carts[(size_t) i], false);
    r.type->findDevice (deviceName)->renderBlocks (4);

    std::vector<double> samples;
    for (auto _ : state)
    {
        r.type->findDevice (deviceName)->renderBlocks (6); // one tick of audio
        const double start = nowMs();
        r.main->runTick();
        const double ms = nowMs() - start;
        samples.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["voices"] = (double) r.main->engine().core().activeVoiceCount.load();
    state.counters["banks"] = (double) model.banks.size();
    reportPercentiles (state, samples, "");
    r.main->stopAllCuePads();
}
BENCHMARK (BM_WholeTickWithFortyBanksAndSixtyFourVoices)->UseManualTime()->Iterations (600)->Unit (benchmark::kMicrosecond);
} // namespace

// Asynchronous Set switches in the whole main component while 16 long cues
// stream: as bench_set_switch, but the first Set's 16 playing pads hold one
// ten-minute library file that is NOT decoded beforehand, so the cues play
// from the planner's streams (or the older path's heads) across 40 switches.
// Reports how many voices still play after the switches (all 16 must) and
// the underrun delta of every switch. Run under a display (xvfb-run).

#include "BenchSetSwitchSupport.h"
#include "BenchSupport.h"
#include "BenchSwitchSets.h"
#include "app/MainComponent.h"
#include "library/MediaLibrary.h"
#include "platform/AppDataPaths.h"
#include "platform/PathKey.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace
{
using namespace plinova;

constexpr const char* deviceName = "Bench Streamed Switch Output";
constexpr int blockFrames = 256;
constexpr int playingVoices = 16;
constexpr int longSeconds = 600;
constexpr const char* longAssetId = "bench-long";

// The long file as a media library asset with its analysed cue metadata.
bool addLongAsset (MediaLibrary& library, const juce::File& file)
{
    auto& db = library.getDatabase();
    auto asset = db.prepare ("INSERT INTO media_assets (id, title, original_filename, original_source_path, duration_ms, "
                             "sample_rate, channels, codec, lufs_db, true_peak_db, date_imported, parent_folder_path, "
                             "source_path_key) VALUES (?1, 'Long', ?2, ?3, ?4, 48000, 1, 'pcm', -20.0, -30.0, "
                             "'2025-01-15T12:00:00Z', ?5, ?6)");
    asset.bindText (1, longAssetId);
    asset.bindText (2, file.getFileName());
    asset.bindText (3, file.getFullPathName());
    asset.bindInt (4, longSeconds * 1000);
    asset.bindText (5, file.getParentDirectory().getFullPathName());
    asset.bindText (6, canonicalisePathKey (file.getFullPathName()));
    asset.step();
    auto variant = db.prepare ("INSERT INTO media_variants (id, media_asset_id, variant_type, file_path, created_at) "
                               "VALUES ('var-long', ?1, 'original_copy', ?2, '2025-01-15T12:00:00Z')");
    variant.bindText (1, longAssetId);
    variant.bindText (2, file.getFullPathName());
    variant.step();
    const auto frames = juce::String ((juce::int64) longSeconds * 48000);
    return ! asset.failed() && ! variant.failed()
           && db.exec ("INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, "
                       "auto_trim_start, auto_trim_end, seek_safe, meta_version, updated_at) VALUES ('asset:"
                       + juce::String (longAssetId) + "', 1, '" + longAssetId + "', " + frames
                       + ", 48000.0, 1, -20.0, 0, 0, 1, 2, '2025-01-15T12:00:00Z');")
           && library.loadAssets();
}

struct Rig
{
    Rig()
    {
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
        setAppDataFolderOverride (bench::benchFolder ("switch-streamed"));
        files = bench::benchFolder ("switch-streamed-files");

        const auto longFile = files.getChildFile ("long.wav");
        bench::writeSwitchSine (longFile, longSeconds, 1, 220.0);
        juce::Array<juce::File> shortCues;
        for (int i = 0; i < 8; ++i)
        {
            shortCues.add (files.getChildFile ("short-" + juce::String (i) + ".wav"));
            bench::writeSwitchSine (shortCues.getLast(), 2, 2, 300.0 + 30.0 * i);
        }
        // Set A's first 16 pads hold the long library file, every other pad
        // of both Sets a short file.
        auto pads = [&] (int longPads) {
            return [longFile, shortCues, longPads] (Cart& cart, int bank, int slot) {
                if (bank == 0 && slot < longPads)
                {
                    cart.filePath = longFile.getFullPathName();
                    cart.mediaAssetId = longAssetId;
                    return;
                }
                cart.filePath = shortCues[(bank * bench::switchSetPadsPerBank + slot) % shortCues.size()].getFullPathName();
            };
        };
        setA = bench::writeSwitchSet (files.getChildFile ("A.plinova"), "A", pads (playingVoices));
        setB = bench::writeSwitchSet (files.getChildFile ("B.plinova"), "B", pads (0));

        main = bench::openSwitchMain (quiet);
        libraryReady = addLongAsset (main->mediaLibrary(), longFile);

        auto& manager = main->engine().deviceManager();
        type = bench::openVirtualOutput (manager, deviceName, 2, blockFrames, VirtualAudioIODevice::ClockMode::realTime);
        runUntil ([this] { return main->sampleCache().getSampleRate() == 48000.0; });

        switchTo (setA);
        auto defaults = main->setModel().cartDefaults;
        defaults.concurrency = CartConcurrency::multi;
        main->setModel().setCartDefaults (defaults);
        // Let the Set's cues get ready as they would after an open, then press.
        runFor (3000);
        for (int i = 0; i < playingVoices; ++i)
            main->triggerSlot (0, i);
        runUntil ([this] { return main->engine().core().activeVoiceCount.load() >= playingVoices; });
        voicesAtStart = (int) main->engine().core().activeVoiceCount.load();
    }

    ~Rig()
    {
        juce::Logger::setCurrentLogger (nullptr);
        main.reset();
        files.deleteRecursively();
    }

    static void runUntil (const std::function<bool()>& done) { bench::runMessagesUntil (done); }

    static void runFor (int ms)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    bool switchTo (const juce::File& file) { return bench::switchMainTo (*main, file); }

    bench::DropLogger quiet;
    juce::File files, setA, setB;
    std::unique_ptr<MainComponent> main;
    VirtualAudioIODeviceType* type = nullptr;
    bool libraryReady = false;
    int voicesAtStart = 0;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void BM_StreamedSetSwitch (benchmark::State& state)
{
    auto& r = rig();
    int64_t worstUnderruns = 0;
    int failed = 0;
    int fewestVoices = playingVoices;
    bool toB = true;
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
        worstUnderruns = std::max<int64_t> (worstUnderruns, t.underrunDelta());
        state.SetIterationTime (t.hop2Ms / 1000.0);
        // The next switch a tick later, as an operator's quickest presses.
        Rig::runFor (100);
        fewestVoices = std::min (fewestVoices, (int) r.main->engine().core().activeVoiceCount.load());
    }
    // A few seconds more: the cues play on well past any head.
    Rig::runFor (5000);
    state.counters["libraryAsset"] = r.libraryReady ? 1 : 0;
    state.counters["voicesPlaying_start"] = r.voicesAtStart;
    state.counters["voicesPlaying_min"] = fewestVoices;
    state.counters["voicesPlaying_end"] = (double) r.main->engine().core().activeVoiceCount.load();
    state.counters["underrunDelta_max"] = (double) worstUnderruns;
    state.counters["failedSwitches"] = failed;
}
BENCHMARK (BM_StreamedSetSwitch)->Iterations (40)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

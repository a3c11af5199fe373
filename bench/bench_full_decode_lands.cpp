// The message thread while the full decode of a long cue lands: a cold press
// asks the preload worker for the cue's whole decode (the urgent lane), the
// result comes back to the message thread and is installed in the sample
// cache through the preload scheduler, and the disk cache writes its entry.
// Meanwhile a thread posts an event to the message thread every 10 ms, as
// input does; the figure is the longest any of them waited. The run ends when
// the buffer is installed and its disk-cache entry written.
//
// Counters: wait_max_ms (the longest wait), decoded_MB (the installed
// buffer), peak_MB (the process's peak resident memory over the run, above
// what it held before) and peak_per_decoded (their ratio).
//
// The sources are 40 minutes and 2 hours of a 8 kHz mono 16-bit WAV, a
// second of tone repeated (small files, long cues), made once at start in a
// temporary folder; they decode to 48 kHz stereo float.
// Argument: the cue's length in minutes.

#include "BenchResidencyStubs.h"
#include "model/SetModel.h"
#include "residency/HotStartController.h"
#include "residency/MediaCache.h"
#include "residency/PadResidency.h"
#include "residency/PreloadScheduler.h"
#include "residency/PreloadWorker.h"
#include "residency/PreloadWorkerQueue.h"
#include "residency/SampleCache.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using namespace plinova;
using namespace plinova::bench;

constexpr double kDeviceRate = 48000.0;
constexpr double kSourceRate = 8000.0;

// An 8 kHz mono WAV of `minutes` minutes: one second of a 440 Hz tone
// written over and over.
bool writeLongToneWav (const juce::File& file, int minutes)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kSourceRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> second (1, (int) kSourceRate);
    for (int i = 0; i < second.getNumSamples(); ++i)
        second.setSample (0, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / kSourceRate));
    for (int s = 0; s < minutes * 60; ++s)
        if (! writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()))
            return false;
    return true;
}

struct LongCues
{
    ScratchBenchFolder folder { "full-decode-lands" };

    juce::File cue (int minutes)
    {
        const auto file = folder.file.getChildFile ("cue-" + juce::String (minutes) + "min.wav");
        if (! file.existsAsFile() && ! writeLongToneWav (file, minutes))
            file.deleteFile();
        return file;
    }
};

LongCues& longCues()
{
    static LongCues cues;
    return cues;
}

// Posts an event to the message thread every 10 ms and keeps the longest
// time one waited for its delivery.
class InputLikeEvents
{
public:
    InputLikeEvents()
        : thread_ ([this] {
              while (! stop_.load())
              {
                  const auto posted = juce::Time::getMillisecondCounterHiRes();
                  ++outstanding_;
                  juce::MessageManager::callAsync ([this, posted] {
                      const auto waited = juce::Time::getMillisecondCounterHiRes() - posted;
                      if (waited > longest_.load())
                          longest_.store (waited);
                      --outstanding_;
                  });
                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
              }
          })
    {
    }

    // Stops posting and runs the message loop until every event posted has
    // been delivered.
    double finish()
    {
        stop_ = true;
        thread_.join();
        while (outstanding_.load() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return longest_.load();
    }

private:
    std::atomic<bool> stop_ { false };
    std::atomic<int> outstanding_ { 0 };
    std::atomic<double> longest_ { 0.0 };
    std::thread thread_;
};

void BM_FullDecodeLands (benchmark::State& state)
{
    initialiseQuietFrameworkOnce();
    const int minutes = (int) state.range (0);
    const auto source = longCues().cue (minutes);
    if (! source.existsAsFile())
    {
        state.SkipWithError ("the source file could not be made");
        return;
    }

    for (auto _ : state)
    {
        SetModel model;
        auto* cart = model.getOrCreateCart (0, 0);
        cart->filePath = source.getFullPathName();

        const auto cacheRoot = longCues().folder.file.getChildFile ("cache");
        SampleCache cache;
        cache.setSampleRate (kDeviceRate);
        cache.setDiskCacheFolder (cacheRoot);
        cache.clearDiskCache();
        PreloadWorker worker (&cache);
        worker.setSampleRate (kDeviceRate);
        PreloadWorkerQueue queue (worker);
        StubEngine engine;
        StubWall wall;
        PadResidency residency (model, cache, queue, wall);
        residency.setDeviceRate (kDeviceRate);
        HotStartController hotStart (model, cache, queue, engine, residency);
        PreloadScheduler scheduler (model, cache, queue, engine, wall, residency, hotStart);
        worker.setFullCallback ([&scheduler] (PreloadWorker::Result&& result) { scheduler.handleFullDecodeResult (std::move (result)); });

        const auto residentBefore = residentKiB();
        resetPeakResident();
        InputLikeEvents events;

        scheduler.requestUrgentFullDecode (*cart);
        const auto landed = [&] { return cache.findFull (cart->id) != nullptr && cache.pendingDiskWrites() == 0; };
        while (! landed() && (scheduler.isFullInFlight (cart->id) || cache.pendingDiskWrites() > 0))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto waitMs = events.finish();
        const auto peak = peakResidentKiB();

        const auto* buffer = cache.findFull (cart->id);
        if (buffer == nullptr || ! pcmCachePath (cacheRoot, buffer->cacheKey).existsAsFile())
        {
            state.SkipWithError ("the decode was not installed and written");
            return;
        }
        const double decodedMB = (double) buffer->sizeBytes() / 1048576.0;
        const double peakMB = (double) (peak - residentBefore) / 1024.0;
        state.counters["wait_max_ms"] = waitMs;
        state.counters["decoded_MB"] = decodedMB;
        state.counters["peak_MB"] = peakMB;
        state.counters["peak_per_decoded"] = peakMB / decodedMB;

        cache.clearDiskCache();
    }
    state.SetLabel (std::to_string (minutes) + " min");
}

BENCHMARK (BM_FullDecodeLands)->Arg (40)->Arg (120)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

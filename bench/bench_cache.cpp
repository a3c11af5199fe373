// The decoded-audio disk cache against a full decode of the same file, and
// the speed of the content key. The sources are 10 minutes of stereo audio,
// written once at start into a temporary folder: a 48 kHz WAV (the cheapest
// decode: no codec, no resampling) and a 44.1 kHz FLAC (codec plus resampling
// to the 48 kHz device rate). Argument 0 picks the WAV, 1 the FLAC.

#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"
#include "residency/MediaCache.h"
#include "residency/SampleCache.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
// Measures what the disk cache saves over decoding, and what its content key costs. The first call
// to files() writes both sources into a folder with a random name; the cache folder sits inside
// it, so the destructor removes everything together when the process ends. The full decode goes
// straight to the decoder, while the cache-hit run first fills its entry if there is none and then
// times loads through SampleCache. The key runs work on the WAV file and on plain memory blocks.
constexpr double kRate = 48000.0;
constexpr int kSeconds = 600;

struct BenchFiles
{
    juce::File folder;
    juce::File source;
    juce::File flacSource;
    juce::File cacheRoot;

    BenchFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("plinova-bench-cache-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        source = folder.getChildFile ("ten-minutes.wav");
        flacSource = folder.getChildFile ("ten-minutes-44k.flac");
        cacheRoot = folder.getChildFile ("cache");
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;
        writeSource (wav, source, kRate);
        writeSource (flac, flacSource, 44100.0);
    }

    const juce::File& pick (int64_t which) const { return which == 0 ? source : flacSource; }

    ~BenchFiles() { folder.deleteRecursively(); }

    // Writes kSeconds blocks of one second each: 600 blocks of 48000 frames for the WAV, or of
    // 44100 for the FLAC.
    static void writeSource (juce::AudioFormat& format, const juce::File& file, double rate)
    {
        auto* stream = new juce::FileOutputStream (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, 2, 16, {}, 0));
        if (writer == nullptr)
        {
            // The writer takes the stream over when it is created; without a writer it is still
            // ours to delete.
            delete stream;
            return;
        }

        const int block = (int) rate;
        juce::AudioBuffer<float> audio (2, block);
        // A fixed seed repeats the same samples in each run. The noise matters for the FLAC, since
        // a bare sine would pack unusually small.
        juce::Random random (42);
        double phase = 0.0;
        for (int second = 0; second < kSeconds; ++second)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto tone = (float) std::sin (phase) * 0.4f;
                // Dividing by the rate keeps the tone at 220 Hz in both files.
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate;
                audio.setSample (0, i, tone + (random.nextFloat() - 0.5f) * 0.05f);
                audio.setSample (1, i, tone * 0.5f + (random.nextFloat() - 0.5f) * 0.05f);
            }
            writer->writeFromAudioSampleBuffer (audio, 0, block);
        }
    }
};

BenchFiles& files()
{
    static BenchFiles instance;
    return instance;
}

void BM_FullDecode (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);
    for (auto _ : state)
    {
        auto buffer = plinova::decodeFullBuffer (formats, files().pick (state.range (0)), kRate);
        if (buffer == nullptr)
        {
            state.SkipWithError ("decode failed");
            return;
        }
        benchmark::DoNotOptimize (buffer->audio.getReadPointer (0));
    }
    state.SetLabel (files().pick (state.range (0)).getFileName().toStdString());
}

// loadOrDecodeFull on an entry that is on disk: the content key plus reading
// the three cache files.
void BM_DiskCacheHit (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    plinova::registerProgramAudioFormats (formats);
    plinova::SampleCache cache;
    cache.setDiskCacheFolder (files().cacheRoot);

    const auto& source = files().pick (state.range (0));
    const auto key = plinova::mediaCacheKey (source);
    // The WAV and the FLAC have different content and so different entries: each is filled on
    // first use, and a repeated run that finds its entry skips this.
    if (! plinova::pcmCachePath (files().cacheRoot, key).existsAsFile())
    {
        cache.installFull (1, cache.loadOrDecodeFull (source, kRate, formats));
        // Disk writes finish in the background, and loads timed before they are done could miss
        // the entry.
        while (cache.pendingDiskWrites() > 0)
            juce::Thread::sleep (10);
        cache.evict (1);
    }

    for (auto _ : state)
    {
        auto buffer = cache.loadOrDecodeFull (source, kRate, formats);
        // A non-zero sourceLengthSeconds is taken as the mark of a fresh decode, so the run stops
        // with an error instead of reporting decode time as a cache hit.
        if (buffer == nullptr || buffer->sourceLengthSeconds != 0.0)
        {
            state.SkipWithError ("not served from the disk cache");
            return;
        }
        benchmark::DoNotOptimize (buffer->audio.getReadPointer (0));
    }
    state.SetLabel (source.getFileName().toStdString());
}

void BM_ContentKeyFile (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::mediaCacheKey (files().source));
    state.SetBytesProcessed (state.iterations() * files().source.getSize());
}

void BM_ContentKeyMemory (benchmark::State& state)
{
    // The argument here is the block size in bytes, 65536 (64 KiB) or 16777216 (16 MiB), not a
    // choice of source. With no fixed iteration count, the library picks how often to repeat.
    juce::MemoryBlock block ((size_t) state.range (0));
    juce::Random (7).fillBitsRandomly (block.getData(), block.getSize());
    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::mediaCacheKeyOfBytes (block.getData(), block.getSize()));
    state.SetBytesProcessed (state.iterations() * (int64_t) block.getSize());
}

BENCHMARK (BM_FullDecode)->Unit (benchmark::kMillisecond)->Iterations (3)->Arg (0)->Arg (1);
BENCHMARK (BM_DiskCacheHit)->Unit (benchmark::kMillisecond)->Iterations (3)->Arg (0)->Arg (1);
BENCHMARK (BM_ContentKeyFile)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_ContentKeyMemory)->Unit (benchmark::kMicrosecond)->Arg (1 << 16)->Arg (1 << 24);
} // namespace

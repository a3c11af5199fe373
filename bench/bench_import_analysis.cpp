// The import analysis pass against outside references, side by side in one
// run (each iteration times both):
// - the pass over 600 s of 48 kHz stereo held in memory against libebur128
//   (integrated loudness and true peak) on the same samples; the pass also
//   makes the three peak sets and the trims. Counter ratio = pass / libebur128.
// - decode plus analysis of a 10-minute file per format (WAV, FLAC, MP3, M4A)
//   against loudgain on the same file. ratio = ours / loudgain.
// - staging a 10-minute WAV (copy, probe, analysis) against `cp` plus
//   ffmpeg's ebur128 filter on the same file. ratio = ours / (cp + ffmpeg).
// - WaveformProvider::get, hit and miss, for 5- and 90-minute assets, as a
//   share of one 30 Hz frame (33.3 ms).

#include "analysis/AnalyseImportedAudio.h"
#include "analysis/WaveformFingerprint.h"
#include "analysis/WaveformPayload.h"
#include "analysis/WaveformProvider.h"
#include "analysis/WavFileChecks.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "library/MediaLibrary.h"

#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <chrono>
#include <vector>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;

// Compares the import analysis with outside tools and measures waveform lookups. The comparison
// cases share material() and files(), which are built on first use and kept until the process
// ends; files() writes its WAV from material() and encodes the other formats from that WAV. Each
// case reads the clock itself and reports only this program's own time as the iteration time,
// while the reference time goes into counters. The lookup case needs none of that audio: it runs a
// WaveformProvider over a store that answers from prepared rows.
constexpr double rate = 48000.0;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// 600 s of stereo noise, planar for the pass and interleaved for libebur128.
struct Material
{
    static constexpr int seconds = 600;
    // Must stay declared before interleaved, whose size the constructor takes from this buffer.
    // 600 s is 28,800,000 frames, so each of the two layouts takes about 230 MB.
    juce::AudioBuffer<float> planar { 2, (int) rate * seconds };
    std::vector<float> interleaved;

    Material() : interleaved ((size_t) planar.getNumSamples() * 2)
    {
        juce::Random random (5);
        float lp = 0.0f;
        for (int i = 0; i < planar.getNumSamples(); ++i)
        {
            // A one-pole low-pass: lp moves a tenth of the way towards each new noise value. Both
            // channels share it and add their own white noise on top, so left and right are
            // related but not identical.
            lp += 0.1f * (random.nextFloat() - 0.5f - lp);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float v = 0.3f * (random.nextFloat() - 0.5f) + 2.0f * lp;
                planar.setSample (ch, i, v);
                // Frame i starts at 2 * i, so the right sample of frame 3 lands at index 7. Both
                // layouts get the same v, which keeps the two sides of the comparison on equal
                // input.
                interleaved[(size_t) (2 * i + ch)] = v;
            }
        }
    }
};

Material& material()
{
    // Built on the first call, so a run that filters out the cases using it doesn't pay for the
    // noise.
    static Material m;
    return m;
}

// A reader over the material (a memory copy per read, like a decoded cache).
class MemoryReader : public juce::AudioFormatReader
{
public:
    // There is no input stream to own, hence the nullptr. Only a reference to the audio is kept,
    // so the buffer must outlive the reader.
    explicit MemoryReader (const juce::AudioBuffer<float>& audio) : juce::AudioFormatReader (nullptr, "memory"), audio_ (audio)
    {
        sampleRate = rate;
        numChannels = (unsigned) audio.getNumChannels();
        lengthInSamples = audio.getNumSamples();
        bitsPerSample = 32;
        // Tells callers that the int pointers passed to readSamples really point at floats, which
        // is what the cast there relies on.
        usesFloatingPointData = true;
    }

    // A null destination means that channel isn't wanted. The cast comes before the offset is
    // added, so offset counts samples and not bytes. The caller must keep start and count within
    // the buffer and ask for no more channels than it has.
    bool readSamples (int* const* dest, int numDestChannels, int offset, juce::int64 start, int count) override
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                std::memcpy (reinterpret_cast<float*> (dest[ch]) + offset, audio_.getReadPointer (ch, (int) start),
                             sizeof (float) * (size_t) count);
        return true;
    }

private:
    const juce::AudioBuffer<float>& audio_;
};

double runEbur128 (const Material& m)
{
    auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t frames = (size_t) m.planar.getNumSamples();
    // p counts frames, so the interleaved pointer advances by 2 * p. The 28,800,000 frames make
    // 439 full blocks and a last one of 29,696, which the min cuts to size.
    for (size_t p = 0; p < frames; p += 65536)
        ebur128_add_frames_float (st, m.interleaved.data() + 2 * p, std::min<size_t> (65536, frames - p));
    double loudness = 0.0, left = 0.0, right = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_true_peak (st, 0, &left);
    ebur128_true_peak (st, 1, &right);
    ebur128_destroy (&st);
    // The sum has no meaning as a measurement; it ties all three results to one value that the
    // caller hands to DoNotOptimize.
    return loudness + left + right;
}

void passAgainstLibebur128 (benchmark::State& state)
{
    // Fetched before the loop so that generating the noise is never part of a timed span.
    auto& m = material();
    double ours = 0.0, reference = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        benchmark::DoNotOptimize (runEbur128 (m));
        const double r = secondsSince (start);

        // Made before the clock restarts, so the span covers the analysis call alone.
        MemoryReader reader (m.planar);
        start = Clock::now();
        const auto a = analyseImportedAudio (reader, reader.lengthInSamples, {});
        const double o = secondsSince (start);
        if (! a.ok)
            state.SkipWithError ("pass failed");
        state.SetIterationTime (o);
        ours += o;
        reference += r;
    }
    state.counters["libebur128_s"] = reference / (double) state.iterations();
    state.counters["ratio"] = ours / reference;
    // Seconds of audio analysed per second of work: three passes over 600 s that take 6 s in total
    // give 300.
    state.counters["xRealTime"] = Material::seconds * (double) state.iterations() / ours;
}

// Ten-minute files of each format in a temporary folder.
struct Files
{
    // Supplies only a unique path; the constructor turns it into a directory.
    juce::TemporaryFile folder;
    juce::File wav, flac, mp3, m4a;

    Files()
    {
        const auto dir = folder.getFile();
        dir.createDirectory();
        wav = dir.getChildFile ("ten.wav");
        {
            auto& m = material();
            juce::WavAudioFormat format;
            // The writer owns the stream and completes the header when it is destroyed at the end
            // of this block. That has to happen before ffmpeg reads the WAV below.
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), rate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (m.planar, 0, m.planar.getNumSamples());
        }
        // Encodes the finished WAV into out, so the three compressed files hold the same
        // programme. Each encode may take up to ten minutes.
        const auto encode = [&] (juce::File& out, const char* name, juce::StringArray codec)
        {
            out = dir.getChildFile (name);
            juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName() };
            args.addArray (codec);
            args.add (out.getFullPathName());
            juce::ChildProcess p;
            p.start (args);
            p.waitForProcessToFinish (600000);
        };
        encode (flac, "ten.flac", { "-c:a", "flac" });
        encode (mp3, "ten.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" });
        encode (m4a, "ten.m4a", { "-c:a", "aac", "-b:a", "192k" });
    }

    // The folder has to be emptied here because TemporaryFile's own destructor deletes just a
    // single file or an empty directory. As files() holds a static, this runs at process exit.
    ~Files() { folder.getFile().deleteRecursively(); }
};

Files& files()
{
    static Files f;
    return f;
}

// Returns elapsed seconds, or -1.0 if the process can't be started; decodeAgainstLoudgain checks
// for the negative value. With stream flags of 0 the output isn't captured, so there is no pipe to
// drain before waiting.
double runTool (const juce::StringArray& args)
{
    const auto start = Clock::now();
    juce::ChildProcess p;
    if (! p.start (args, 0))
        return -1.0;
    p.waitForProcessToFinish (600000);
    return secondsSince (start);
}

// Open, exact length, one analysis pass: what staging and re-analysis do.
bool decodeAndAnalyse (const juce::File& file)
{
    auto manager = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*manager, file);
    if (reader == nullptr)
        return false;
    int64_t frames = 0;
    // The WAV frame count is tried first; a file it can't answer for goes to exactLengthForReader.
    if (! readExactWavFrameCount (file, *reader, frames))
    {
        const auto exact = exactLengthForReader (file, *reader);
        // A length that isn't exact becomes 0, which makes the return below false without running
        // the analysis.
        frames = exact.status == ExactLength::exact ? exact.length : 0;
    }
    return frames > 0 && analyseImportedAudio (*reader, frames, {}).ok;
}

void decodeAgainstLoudgain (benchmark::State& state)
{
    // The first call encodes all the formats, so it is made ahead of the loop and stays out of the
    // timings.
    auto& f = files();
    const juce::File* table[] = { &f.wav, &f.flac, &f.mp3, &f.m4a };
    // The index comes from DenseRange (0, 3) at registration, so the table and that range must
    // change together.
    const auto& file = *table[state.range (0)];
    // Drops the leading dot, so ".flac" is labelled "flac".
    state.SetLabel (file.getFileExtension().substring (1).toStdString());
    double ours = 0.0, reference = 0.0;
    for (auto _ : state)
    {
        const double r = runTool ({ "loudgain", "-q", "-s", "s", "-O", file.getFullPathName() });
        const auto start = Clock::now();
        const bool ok = decodeAndAnalyse (file);
        const double o = secondsSince (start);
        if (! ok || r < 0.0)
            state.SkipWithError ("decode or loudgain failed");
        state.SetIterationTime (o);
        ours += o;
        reference += r;
    }
    state.counters["loudgain_s"] = reference / (double) state.iterations();
    state.counters["ratio"] = ours / reference;
}

void stagingAgainstCopyAndFfmpeg (benchmark::State& state)
{
    auto& f = files();
    juce::TemporaryFile root;
    MediaLibrary library;
    if (! library.openAt (root.getFile()))
    {
        state.SkipWithError ("library did not open");
        return;
    }
    const auto copyTarget = root.getFile().getChildFile ("cp-copy.wav");
    double ours = 0.0, reference = 0.0;
    for (auto _ : state)
    {
        const double r = runTool ({ "cp", f.wav.getFullPathName(), copyTarget.getFullPathName() })
                       + runTool ({ "ffmpeg", "-v", "error", "-nostats", "-i", copyTarget.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" });
        const auto start = Clock::now();
        auto staged = library.stageImport (f.wav, {}, {});
        const double o = secondsSince (start);
        if (! staged.ok || ! staged.analysisOk)
            state.SkipWithError ("staging failed");
        // Runs after the clock is read, and together with deleting the copy it leaves the next
        // iteration to start without the previous one's files.
        library.discardStagedImport (staged);
        copyTarget.deleteFile();
        state.SetIterationTime (o);
        ours += o;
        reference += r;
    }
    // Closed before the root is deleted, so the library isn't open on a folder that is going away.
    library.close();
    root.getFile().deleteRecursively();
    state.counters["cp_ffmpeg_s"] = reference / (double) state.iterations();
    state.counters["ratio"] = ours / reference;
}

// Rows for any asset id, all pointing at one real file.
class TemplateStore : public WaveformStore
{
public:
    TemplateStore (const juce::File& file, int minutes) : file_ (file)
    {
        const int durationMs = minutes * 60000;
        // At 150 bins per second, 5 minutes make 45,000 bins and 90 minutes make 810,000.
        const auto detailBins = (size_t) std::ceil (minutes * 60.0 * 150.0);
        std::vector<WaveformBin> bins (detailBins, WaveformBin { -0.5f, 0.5f, 0.3f, 0.1f, 0.1f, 0.1f, 0.1f });
        const std::pair<WaveformResolution, size_t> sets[] = { { WaveformResolution::overview, 2048 },
                                                               { WaveformResolution::seeker, 512 },
                                                               { WaveformResolution::detail, detailBins } };
        for (const auto& [r, n] : sets)
        {
            // The enum value is the array index, here and in loadWaveform, so the three
            // resolutions must have values from 0 to 2.
            auto& row = rows_[(int) r];
            row.resolution = r;
            row.formatVersion = kWaveformFormatVersion;
            row.binCount = (int32_t) n;
            row.channels = 1;
            row.sampleRate = 48000;
            row.durationMs = durationMs;
            // Computed from the file as it is when the store is built, so providerGet writes the
            // file before creating the store.
            row.fingerprint = waveformFingerprint (file, durationMs);
            // Each set takes the first n of the same bins, which needs n to be no larger than
            // detailBins; 2,048 is well within the 45,000 of the shortest case.
            row.payload = encodeWaveformPayload (r, std::vector<WaveformBin> (bins.begin(), bins.begin() + (long) n));
        }
    }

    // Succeeds for whatever id is asked, changing only the id in the copied row, so different keys
    // cost the same to load.
    bool loadWaveform (const juce::String& assetId, WaveformResolution r, MediaWaveformRow& out) const override
    {
        out = rows_[(int) r];
        out.assetId = assetId;
        return true;
    }
    // Reports success without keeping anything, so the rows stay as the constructor made them.
    bool storeBackfilledWaveforms (const juce::String&, const juce::String&, int32_t, int32_t, const juce::MemoryBlock&,
                                   const juce::MemoryBlock&, const juce::MemoryBlock&) override { return true; }
    bool deleteWaveforms (const juce::String&) override { return true; }
    std::optional<juce::File> resolvePlayableFile (const juce::String&) const override { return file_; }

private:
    juce::File file_;
    MediaWaveformRow rows_[3];
};

void providerGet (benchmark::State& state)
{
    const int minutes = (int) state.range (0);
    const bool hit = state.range (1) != 0;
    state.SetLabel (std::to_string (minutes) + " min " + (hit ? "hit" : "miss"));
    juce::TemporaryFile media (".wav");
    media.getFile().replaceWithText ("audio");
    TemplateStore store (media.getFile(), minutes);
    WaveformProvider provider (store);
    // 65 keys cycled through a 64-entry cache miss every time.
    const int keys = hit ? 1 : (int) WaveformProvider::cacheCapacity + 1;
    int i = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        // A hit run asks for "asset0" every time, and since the provider starts empty, its first
        // lookup still has to load. A miss run goes from "asset0" to "asset64" and starts again.
        const auto id = "asset" + juce::String (i++ % keys);
        const auto start = Clock::now();
        const auto set = provider.get (id, WaveformResolution::detail);
        const double t = secondsSince (start);
        benchmark::DoNotOptimize (set.bins.data());
        state.SetIterationTime (t);
        total += t;
    }
    // Mean seconds over one thirtieth of a second: a 1 ms lookup gives 0.03.
    state.counters["frame_share"] = total / (double) state.iterations() / (1.0 / 30.0);
}
} // namespace

BENCHMARK (passAgainstLibebur128)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (decodeAgainstLoudgain)->DenseRange (0, 3)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (stagingAgainstCopyAndFfmpeg)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
// Four runs: 5 and 90 minutes, each with the second argument 1 for hits and 0 for misses.
BENCHMARK (providerGet)->ArgsProduct ({ { 5, 90 }, { 1, 0 } })->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (200);

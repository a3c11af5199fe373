// RUR Stinger bank import: reading a bank file at the size limit, indexing a
// search folder beside `find -type f`, and staging time per file.

#include "BenchFindComparison.h"
#include "BenchSupport.h"
#include "library/MediaLibrary.h"
#include "packages/RurStingerBankFile.h"
#include "packages/RurStingerHostImport.h"
#include "packages/RurStingerMediaResolution.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

using namespace plinova;

namespace
{
// Writes a bank of numbered buttons, each with a File, Caption and Color line, until the text is
// just short of rurStingerMaxFileBytes, so the reader gets close to its largest allowed input
// without passing the limit.
juce::File makeMaxSizeBank (const juce::File& folder)
{
    folder.createDirectory();
    const auto file = folder.getChildFile ("big.stg");
    juce::MemoryOutputStream text;
    text << "[General]\r\nName=Bench\r\n[Buttons]\r\n";
    // The size is tested before a button is appended, so the last one may run past the threshold.
    // One button takes roughly 100 bytes, which the 200-byte margin absorbs; longer captions or
    // paths would need a wider margin.
    for (int i = 0; text.getDataSize() < (size_t) rurStingerMaxFileBytes - 200; ++i)
    {
        const int n = i % 100000;
        // The modulo keeps the colour within 24 bits while it varies from button to button: i =
        // 5000 gives 20495000, which wraps to 3717784.
        text << n << "File=C:\\Audio\\Folder " << (i % 40) << "\\take " << i << ".wav\r\n"
             << n << "Caption=Take " << i << "\r\n" << n << "Color=" << (i * 4099 % 16777216) << "\r\n";
    }
    file.replaceWithData (text.getData(), text.getDataSize());
    return file;
}

// Times the read with its own steady clock and hands each result over as manual time. The verdict
// uses the fastest iteration, so one slow run caused by other load on the machine does not fail
// the 50 ms limit.
void BM_ReadStingerBankAtTheSizeLimit (benchmark::State& state)
{
    const auto folder = bench::benchFolder ("rur-stinger-parse");
    const auto file = makeMaxSizeBank (folder);
    double bestMs = 1e9;
    size_t buttons = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto bank = readRurStingerBankFile (file);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        bestMs = std::min (bestMs, ms);
        buttons = bank.buttons.size();
        state.SetIterationTime (ms / 1000.0);
    }
    // The same bytes read and counted by a reference tool in this run.
    const double wcMs = bench::shellCommandSeconds ("wc -l '" + file.getFullPathName() + "' > /dev/null") * 1000.0;
    state.counters["file_bytes"] = (double) file.getSize();
    state.counters["buttons"] = (double) buttons;
    state.counters["parse_ms"] = bestMs;
    state.counters["wc_l_ms"] = wcMs;
    // The floor of 0.001 ms keeps the division finite if the reference time comes out as zero.
    state.counters["ratio_vs_wc"] = bestMs / std::max (wcMs, 1e-3);
    std::fprintf (stderr, "stinger parse: %.2f ms for %lld bytes (wc -l %.2f ms)\n", bestMs,
                  (long long) file.getSize(), wcMs);
    folder.deleteRecursively();
    if (bestMs >= 50.0)
        state.SkipWithError ("reading a 1 MiB bank took 50 ms or more");
}

// Builds 250 folders of 200 empty files, 50000 in all, so the cost lies in walking directories and
// names, not in file contents. The count is checked at the end against that same product, so
// change the loops and the check together.
void BM_IndexSearchFolder50000 (benchmark::State& state)
{
    const auto root = bench::benchFolder ("rur-stinger-index");
    for (int d = 0; d < 250; ++d)
    {
        const auto dir = root.getChildFile ("d" + juce::String (d) + "/sub");
        dir.createDirectory();
        for (int f = 0; f < 200; ++f)
            dir.getChildFile ("f" + juce::String (f) + "_" + juce::String (d) + ".wav").create();
    }
    size_t indexed = 0;
    double findSeconds = 0.0, scanSeconds = 0.0;
    for (auto _ : state)
    {
        // The lambda assigns the count and does not add to it, so indexed holds one scan's result
        // however often the comparison runs it.
        const auto timed = bench::compareWithFind (root, 5, [&] {
            indexed = indexMediaFolderByFileName ({ root }, true, {}).numberOfFiles();
        });
        if (timed.findFailed)
        {
            state.SkipWithError ("find failed");
            return;
        }
        findSeconds = timed.findSeconds;
        scanSeconds = timed.scanSeconds;
        state.SetIterationTime (scanSeconds);
    }
    // A cancel after 1000 files stops the scan within one file.
    int polls = 0;
    // The callback first returns true on poll 1001. A scan that polls before listing a file ends
    // with 1000 files, one that polls afterwards with 1001, which is why the check below accepts
    // both.
    const size_t listed = indexMediaFolderByFileName ({ root }, true, [&polls] { return ++polls > 1000; }).numberOfFiles();

    state.counters["files"] = (double) indexed;
    state.counters["index_ms"] = scanSeconds * 1000.0;
    state.counters["find_ms"] = findSeconds * 1000.0;
    state.counters["ratio"] = scanSeconds / findSeconds;
    state.counters["listed_after_cancel"] = (double) listed;
    std::fprintf (stderr, "stinger index: %.1f ms for %zu files, find -type f %.1f ms, ratio %.2f; cancel after 1000 listed %zu\n",
                  scanSeconds * 1000.0, indexed, findSeconds * 1000.0, scanSeconds / findSeconds, listed);
    root.deleteRecursively();
    // Only the first failing check is reported, with completeness ahead of speed, since the time
    // of an incomplete index means nothing. With find at 40 ms, a 60 ms scan still passes.
    if (indexed != 50000)
        state.SkipWithError ("the index missed files");
    else if (listed < 1000 || listed > 1001)
        state.SkipWithError ("the scan did not stop within one file of the cancel");
    else if (scanSeconds > 1.5 * findSeconds)
        state.SkipWithError ("indexing slower than 1.5x find -type f");
}

// Generates 20 WAV files, then times only the staging call; opening the library and discarding the
// results stay outside the clock.
void BM_StageStingerMediaPerFile (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto folder = bench::benchFolder ("rur-stinger-stage");
    const int count = 20;
    RurStingerHostImportStart start;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("audio/take" + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
        // The writer owns the stream from here on and deletes it, so the unique_ptr has to let go
        // or the stream would be deleted twice.
        stream.release();
        juce::AudioBuffer<float> block (2, 48000 * 2);
        // Both channels get the same sine at a quarter of full scale; 0.0575 radians per sample at
        // 48 kHz is about 439 Hz.
        for (int s = 0; s < block.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, s, 0.25f * std::sin ((float) s * 0.0575f));
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        // The writer goes out of scope at the end of each pass, which completes the WAV header and
        // closes the file before any staging starts.
        start.sources.push_back (file);
    }
    double perFileMs = 0.0;
    for (auto _ : state)
    {
        MediaLibrary library;
        if (! library.openAt (folder.getChildFile ("library")))
        {
            state.SkipWithError ("library did not open");
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        auto staged = stageRurStingerBankHostImportMedia (library, start, CancelToken::makeNew(), {}, {});
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();
        perFileMs = ms / count;
        state.SetIterationTime (ms / 1000.0);
        // Staged imports are discarded while the library is still open.
        for (auto& s : staged.staged)
            MediaLibrary::discardStagedImport (s);
        library.close();
    }
    // Copies the same 20 source files in one command, so the start of the process is spread over
    // all of them in the per-file figure.
    const double cpMs = bench::shellCommandSeconds ("cp -r '" + folder.getChildFile ("audio").getFullPathName() + "' '"
                                                    + folder.getChildFile ("copy").getFullPathName() + "'") * 1000.0;
    state.counters["stage_ms_per_file"] = perFileMs;
    state.counters["cp_ms_per_file"] = cpMs / count;
    std::fprintf (stderr, "stinger staging: %.2f ms per 2 s stereo WAV (cp %.2f ms per file)\n", perFileMs, cpMs / count);
    folder.deleteRecursively();
}
} // namespace

// With manual time the reported figures come from SetIterationTime, so fixture setup and the
// reference commands are not counted. The fixed five iterations are the samples from which the
// best parse time is taken.
BENCHMARK (BM_ReadStingerBankAtTheSizeLimit)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_IndexSearchFolder50000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StageStingerMediaPerFile)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

// The diagnostics bundle on its worker thread (8 logs and a coordination log
// of 2 MiB each, 10 crash dumps of 200 MB that are hashed, never packed),
// the dump hashing beside `sha256sum` of the same files, and the audio report
// of 1000 events on the calling thread against one 33 ms frame.

#include "BenchSupport.h"

#include "diagnostics/CrashDumps.h"
#include "diagnostics/DiagnosticsBundle.h"
#include "settings/AudioReport.h"

#include <benchmark/benchmark.h>

#include <thread>

using namespace plinova;

namespace
{
// Two whole chunks of writeFilledFile. A dump of 200,000,000 bytes takes 191 writes instead: 190
// full chunks make 199,229,440 bytes and the last write adds the other 770,560.
constexpr juce::int64 benchLogBytes = 2 * 1024 * 1024;
constexpr juce::int64 benchDumpBytes = 200 * 1000 * 1000;
constexpr int benchDumpCount = 10;

// Builds one 1 MiB chunk of text and writes it again and again until `bytes` is reached, so a 200
// MB file never has to be held in memory. The seed shifts the letters, so files of the same size
// differ in content.
void writeFilledFile (const juce::File& file, juce::int64 bytes, char seed)
{
    // The output stream does not create missing folders, and "appdata/logs" does not exist before
    // the first log is written.
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file, 1 << 20);
    // JUCE opens an existing file with the position at its end. Without these two calls, a file
    // left from an earlier run would grow instead of being replaced.
    out.setPosition (0);
    out.truncate();
    juce::MemoryBlock chunk (1 << 20);
    // Lines of 60 letters and a newline: with seed 3, byte 0 is 'd', byte 1 is 'e' and byte 60 is
    // the newline.
    for (size_t i = 0; i < chunk.getSize(); ++i)
        chunk[i] = (char) ((i % 61 == 60) ? '\n' : 'a' + (char) ((i + (size_t) seed) % 26));
    // The counter goes up by a whole chunk even when the last write is shorter; it only has to
    // reach `bytes` to end the loop.
    for (juce::int64 written = 0; written < bytes; written += (juce::int64) chunk.getSize())
        out.write (chunk.getData(), (size_t) juce::jmin ((juce::int64) chunk.getSize(), bytes - written));
}

// Owns the input files on disk for as long as it lives. Building it writes about 2 GB of dumps and
// 18 MiB of logs, so the temporary disk needs that much room.
struct BundleFixture
{
    BundleFixture()
    {
        root = bench::benchFolder ("diagbundle");
        for (int i = 0; i < 8; ++i)
            writeFilledFile (root.getChildFile ("appdata/logs/log-" + juce::String (i) + ".log"), benchLogBytes, (char) i);
        writeFilledFile (root.getChildFile ("appdata/coordination.log"), benchLogBytes, 9);
        for (int i = 0; i < benchDumpCount; ++i)
            writeFilledFile (root.getChildFile ("dumps/Plinova-" + juce::String (i) + ".dmp"), benchDumpBytes, (char) i);
    }
    ~BundleFixture() { root.deleteRecursively(); }

    // The three providers give fixed answers, so the measured time does not hang on the machine's
    // own event log or process list. The zip goes to "out", beside the two input folders, so a
    // bundle from an earlier iteration is not among the inputs.
    DiagnosticsBundleRequest request() const
    {
        DiagnosticsBundleRequest r;
        r.zipFile = root.getChildFile ("out/bundle.zip");
        r.appDataRoot = root.getChildFile ("appdata");
        r.crashDumpFolder = root.getChildFile ("dumps");
        r.executablePath = "/opt/Plinova/Plinova";
        r.eventLogProvider = [] { return EventLogQueryResult { true, {}, {} }; };
        r.processListProvider = [] { return juce::String ("pid,process_name,path\n"); };
        r.crashDumpStatusProvider = [] { return CrashDumpRegistrationStatus(); };
        return r;
    }

    juce::File root;
};

// Built at the first call and shared by both benchmarks that use it. Each calls it before its
// timed loop, so writing the files is not timed.
BundleFixture& bundleFixture()
{
    static BundleFixture fixture;
    return fixture;
}

void BM_DiagnosticsBundleOnWorker (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    auto& fixture = bundleFixture();
    // Read after the fixture is built, so the memory used in writing its files does not count as
    // growth.
    const long peakBefore = bench::peakResidentKiB();
    for (auto _ : state)
    {
        DiagnosticsBundleResult result;
        // The thread writes `result` through a reference, so it must be joined before `result` is
        // read or goes out of scope.
        std::thread worker ([&] { writeDiagnosticsBundle (fixture.request(), result); });
        worker.join();
        if (! result.ok)
            state.SkipWithError (result.error.toRawUTF8());
    }
    state.counters["peak_rss_growth_MiB"] = (double) (bench::peakResidentKiB() - peakBefore) / 1024.0;
}
// The calling thread only waits in join, so its own processor time would say little; wall time is
// the figure.
BENCHMARK (BM_DiagnosticsBundleOnWorker)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// Each iteration runs both hashings in turn, so the benchmark's own time covers the two together.
// The counters keep them apart: 3 s of ours against 2 s gives a ratio of 1.5.
void BM_DumpHashingVsSha256sum (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    auto& fixture = bundleFixture();
    const auto dumps = fixture.root.getChildFile ("dumps");
    double ours = 0.0, reference = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto inventory = collectCrashDumpInventory (dumps, crashDumpExecutableName, benchDumpCount);
        ours += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        benchmark::DoNotOptimize (inventory.dumps.size());
        // The pattern stands outside the quotes so that the shell expands it, while a folder path
        // with spaces stays one word.
        reference += bench::shellCommandSeconds ("sha256sum '" + dumps.getFullPathName() + "'/Plinova-*.dmp > /dev/null");
    }
    state.counters["ours_s"] = ours / (double) state.iterations();
    state.counters["sha256sum_s"] = reference / (double) state.iterations();
    state.counters["ratio_vs_sha256sum"] = reference > 0.0 ? ours / reference : 0.0;
}
BENCHMARK (BM_DumpHashingVsSha256sum)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_AudioReport1000Events (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    AudioReport report;
    report.exportedAt = juce::Time::getCurrentTime();
    report.osDescription = "Linux";
    for (int i = 0; i < 1000; ++i)
    {
        AudioDiagnosticsEvent e;
        e.timestampMs = juce::Time::currentTimeMillis() - i * 1000;
        e.eventType = "device.event";
        e.userMessage = "Event number " + juce::String (i);
        // Events 0, 3, 6 up to 999 carry a technical text, 334 in all; the other 666 leave it
        // empty.
        e.technical = (i % 3 == 0) ? "code=" + juce::String (i) : juce::String();
        e.sampleRate = 48000.0;
        report.events.push_back (e);
    }
    const auto folder = bench::benchFolder ("audioreport");
    const bool asJson = state.range (0) != 0;
    double worstMs = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The text is made as an argument of this call, so the time covers both formatting the
        // report and writing the file.
        const auto outcome = writeAudioReportFile (folder.getChildFile (asJson ? "r.json" : "r.txt"),
                                                   asJson ? report.toJson() : report.toText());
        // The slowest run is kept, not the mean, since a single long export is enough to miss a
        // frame. Nothing fails above the budget; the two counters are only shown together.
        worstMs = juce::jmax (worstMs, juce::Time::getMillisecondCounterHiRes() - start);
        benchmark::DoNotOptimize (outcome.kind);
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["frame_budget_ms"] = 33.0;
    folder.deleteRecursively();
}
// Argument 0 writes the text report, 1 the JSON one.
BENCHMARK (BM_AudioReport1000Events)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

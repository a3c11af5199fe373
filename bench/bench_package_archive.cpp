// Package archive speeds beside the reference tools, on the same files in one
// run: SHA-256 vs sha256sum, writing vs zip -6 / zip -0, verifying vs
// unzip -p | sha256sum, the memory a large entry adds, and how fast a cancel lands.
#include "BenchSupport.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace plinova;

namespace
{
// The cast comes before the shift, so the sum is done in 64 bits: 1 << 30 is 1,073,741,824 bytes,
// or 1 GiB. pcmFile uses this figure twice, as the size to write and as the test for reusing an
// earlier file.
constexpr juce::int64 payloadBytes = (juce::int64) 1 << 30;

juce::File benchFolder()
{
    static const auto folder = []
    {
        // The lambda runs once, at the first call. The folder has a fixed name in the temporary
        // directory, so the large input files made by one run can be found again by the next.
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-bench-package");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// PCM-like data: a slowly moving tone with a little noise, as audio compresses.
juce::File pcmFile()
{
    const auto file = benchFolder().getChildFile ("pcm.raw");
    // Size is the sole test for reuse. A file cut short by an interrupted run is smaller and gets
    // written again, but a change to the signal below that keeps the size needs the old file
    // deleted by hand.
    if (file.getSize() == payloadBytes)
        return file;
    juce::FileOutputStream out (file);
    // A FileOutputStream on an existing file starts at its end. Moving to 0 and truncating there
    // drops a partial file, which would otherwise stay in front of the new data.
    out.setPosition (0);
    out.truncate();
    // A block is 1,048,576 samples of two bytes, or 2 MiB, so 512 blocks give exactly 1 GiB. Keep
    // payloadBytes a multiple of the block size: otherwise the loop overshoots and the size test
    // above never matches.
    std::vector<juce::int16> block (1 << 20);
    // The fixed seed gives the same bytes whenever the file is made, so compression results can be
    // compared between runs.
    juce::Random random (42);
    juce::int64 written = 0, n = 0;
    while (written < payloadBytes)
    {
        // The peak is 9000 + 63 = 9063, well inside 16 bits. The counter n runs on from block to
        // block, so the tone has no jump at block edges.
        for (auto& s : block)
            s = (juce::int16) (std::sin ((double) (n++) * 0.0123) * 9000.0 + random.nextInt (64));
        out.write (block.data(), block.size() * sizeof (juce::int16));
        written += (juce::int64) (block.size() * sizeof (juce::int16));
    }
    return file;
}

juce::String q (const juce::File& f)
{
    // The quotes keep a path with spaces as one word in the shell commands.
    return "'" + f.getFullPathName() + "'";
}

void reportRatio (benchmark::State& state, double ours, double reference)
{
    state.counters["ours_s"] = ours;
    state.counters["reference_s"] = reference;
    // Above 1 means this program took longer: 3 s against 2 s gives 1.5. A later iteration
    // overwrites the counters, which is why the benchmarks using them are registered with a single
    // iteration.
    state.counters["ratio"] = ours / reference;
}

void BM_Sha256VsSha256sum (benchmark::State& state)
{
    const auto file = pcmFile();
    for (auto _ : state)
    {
        // Opening the file is inside the timed span, as it is for sha256sum, whose time also
        // covers starting the process.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::FileInputStream in (file);
        juce::String hex;
        packageIntegrity::sha256HexWithCng (in, hex, {});
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto reference = bench::shellCommandSeconds ("sha256sum " + q (file) + " > /dev/null");
        reportRatio (state, ours, reference);
    }
}

void writeVsZip (benchmark::State& state, PackageArchiveWriter::Compression compression, const char* zipLevel)
{
    const auto file = pcmFile();
    const auto ourArchive = benchFolder().getChildFile ("ours.zip");
    const auto theirArchive = benchFolder().getChildFile ("theirs.zip");
    for (auto _ : state)
    {
        // zip updates an archive that already exists, so a leftover theirs.zip would make it do
        // different work from writing a new one.
        ourArchive.deleteFile();
        theirArchive.deleteFile();
        // A peak does not fall again, so the difference shows only growth beyond the highest use
        // the process had reached before. If an earlier benchmark went higher, the counter can
        // read 0 even though this write used memory.
        const auto rssBefore = bench::peakResidentKiB();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        PackageArchiveWriter writer;
        writer.addFile ("media/assets/pcm.raw", file, compression);
        juce::String error;
        writer.writeTo (ourArchive, nullptr, {}, error);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // Changing into the folder first lets zip store the entry as plain pcm.raw rather than
        // under its whole path.
        const auto reference = bench::shellCommandSeconds ("cd " + q (benchFolder()) + " && zip -q " + zipLevel + " theirs.zip pcm.raw");
        reportRatio (state, ours, reference);
        state.counters["added_peak_rss_MiB"] = (double) (bench::peakResidentKiB() - rssBefore) / 1024.0;
    }
}

void BM_WriteDeflateVsZip6 (benchmark::State& state) { writeVsZip (state, PackageArchiveWriter::Compression::deflate6, "-6"); }
void BM_WriteStoredVsZip0 (benchmark::State& state) { writeVsZip (state, PackageArchiveWriter::Compression::stored, "-0"); }

void BM_VerifyVsUnzipSha256sum (benchmark::State& state)
{
    const auto file = pcmFile();
    const auto archive = benchFolder().getChildFile ("verify.zip");
    // The archive is built outside the timed loop and kept between runs. BM_CancelLatency reads
    // the same file, so its name must stay the same in both places.
    if (! archive.existsAsFile())
    {
        PackageArchiveWriter writer;
        writer.addFile ("media/assets/pcm.raw", file);
        // The manifest names the entry by the same path as the addFile call above. The two must
        // agree for the checksum to be matched with its entry.
        writer.addText (packageIntegrity::checksumManifestPath,
                        packageIntegrity::buildChecksumManifest ({ { "media/assets/pcm.raw", file, nullptr } }, {}));
        juce::String error;
        writer.writeTo (archive, nullptr, {}, error);
    }
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = packageIntegrity::verifyPackageFile (archive, nullptr, {});
        benchmark::DoNotOptimize (result.checkedCount);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // unzip -p sends the entry to standard output, so the reference decompresses and hashes
        // without writing the payload to disk.
        const auto reference = bench::shellCommandSeconds ("unzip -p " + q (archive) + " media/assets/pcm.raw | sha256sum > /dev/null");
        reportRatio (state, ours, reference);
    }
}

// Time from setting the cancel flag to the call returning, in each phase.
void BM_CancelLatency (benchmark::State& state)
{
    const auto file = pcmFile();
    // Phase 2 verifies the archive that BM_VerifyVsUnzipSha256sum leaves behind, so that benchmark
    // must have run before this one, in this run or an earlier one. The order of registration
    // below sees to it.
    const auto archive = benchFolder().getChildFile ("verify.zip");
    for (auto _ : state)
    {
        double worst = 0.0;
        for (int phase = 0; phase < 3; ++phase)
        {
            // Both values are made anew for each phase; a flag left true would cancel the next
            // phase at its start.
            std::atomic<bool> cancel { false };
            std::atomic<double> canceledAt { 0.0 };
            const auto predicate = [&cancel] { return cancel.load(); };
            std::thread canceller ([&]
            {
                // The delay lets the work get under way before it is cancelled. The figure has
                // meaning only if the call is still running after 300 ms, since canceledAt holds
                // 0.0 until then.
                juce::Thread::sleep (300);
                // The time is stored before the flag is set, so a call that sees the flag also
                // finds the time it was raised.
                canceledAt = juce::Time::getMillisecondCounterHiRes();
                cancel = true;
            });
            if (phase == 0)
                packageIntegrity::buildChecksumManifest ({ { "a", file, nullptr } }, predicate);
            else if (phase == 1)
            {
                PackageArchiveWriter writer;
                writer.addFile ("a", file);
                juce::String error;
                writer.writeTo (benchFolder().getChildFile ("cancel.zip"), nullptr, predicate, error);
            }
            else
                packageIntegrity::verifyPackageFile (archive, nullptr, predicate);
            // The clock is read before the join, so waiting for the thread to end is not counted.
            // The join must still come before the end of the pass, because the thread refers to
            // locals of this pass.
            const auto latency = juce::Time::getMillisecondCounterHiRes() - canceledAt.load();
            canceller.join();
            worst = std::max (worst, latency);
            state.counters[juce::String ("cancel_ms_phase" + juce::String (phase)).toStdString()] = latency;
        }
        state.counters["worst_cancel_ms"] = worst;
    }
}
} // namespace

// Each pass handles a gigabyte or more, so the count is fixed at one instead of letting the
// library choose how often to repeat.
BENCHMARK (BM_Sha256VsSha256sum)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_WriteDeflateVsZip6)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_WriteStoredVsZip0)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_VerifyVsUnzipSha256sum)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_CancelLatency)->Iterations (1)->Unit (benchmark::kSecond);

// A 2 GiB entry written through the archive writer: how much memory it adds.
static void BM_Write2GiBEntryMemory (benchmark::State& state)
{
    const auto big = benchFolder().getChildFile ("two-gib.raw");
    // 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold, so the cast has to come
    // before the shift.
    if (big.getSize() != ((juce::int64) 2 << 30))
    {
        juce::FileOutputStream out (big);
        out.truncate();
        std::vector<char> block (1 << 20, 0x5a);
        for (int i = 0; i < 2048; ++i)
            out.write (block.data(), block.size());
    }
    const auto archive = benchFolder().getChildFile ("two-gib.zip");
    for (auto _ : state)
    {
        archive.deleteFile();
        const auto rssBefore = bench::peakResidentKiB();
        PackageArchiveWriter writer;
        // Storing without compression keeps the archive at least as large as its entry. The
        // repeated byte would otherwise shrink to almost nothing and archive_GiB would not come
        // out just above 2.
        writer.addFile ("media/assets/two-gib.raw", big, PackageArchiveWriter::Compression::stored);
        juce::String error;
        writer.writeTo (archive, nullptr, {}, error);
        state.counters["added_peak_rss_MiB"] = (double) (bench::peakResidentKiB() - rssBefore) / 1024.0;
        state.counters["archive_GiB"] = (double) archive.getSize() / (double) (1 << 30);
    }
    // Only the archive is removed; the source file stays for the next run to reuse.
    archive.deleteFile();
}
BENCHMARK (BM_Write2GiBEntryMemory)->Iterations (1)->Unit (benchmark::kSecond);

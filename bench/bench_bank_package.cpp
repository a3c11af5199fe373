// Bank package speeds beside the reference tools, measured side by side in one
// run: a portable export of a 72-pad Bank whose carts use 8 generated WAV
// files of 64 MiB (made with sox) against sha256sum plus zip -6 of the same
// files, each "[package.perf]" phase reported as a counter; and planning that
// package against unzip -p | sha256sum.

#include "BenchSupport.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankPackage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

using namespace plinova;

namespace
{
constexpr int bankMediaFiles = 8;
constexpr int bankPads = 72;

// A fresh folder per run, removed with its half a gigabyte at exit.
juce::File bankBenchFolder()
{
    static const bench::ScratchBenchFolder folder ("bankpackage");
    return folder.file;
}

// 16-bit stereo 48 kHz, 350 s of a tone with a little noise: about 64 MiB.
juce::File bankMediaFile (int index)
{
    return bench::soxToneWav (bankBenchFolder().getChildFile ("media/pad_" + juce::String (index) + ".wav"), 350,
                              220 + 40 * index);
}

void BM_BankPortableExportVsSha256sumZip6 (benchmark::State& state)
{
    Bank bank;
    bank.id = 1;
    bank.name = "Bench";
    bank.gridRows = 8;
    bank.gridCols = 9;
    std::vector<Cart> carts (bankPads);
    std::vector<const Cart*> pointers;
    juce::String files;
    juce::int64 mediaBytes = 0;
    for (int i = 0; i < bankMediaFiles; ++i)
    {
        files << " " << bench::shellQuoted (bankMediaFile (i));
        mediaBytes += bankMediaFile (i).getSize();
    }
    for (int i = 0; i < bankPads; ++i)
    {
        carts[(size_t) i].bankId = 1;
        carts[(size_t) i].slot = i;
        carts[(size_t) i].name = "Pad " + juce::String (i);
        carts[(size_t) i].filePath = bankMediaFile (i % bankMediaFiles).getFullPathName();
        pointers.push_back (&carts[(size_t) i]);
    }

    const auto destination = bankBenchFolder().getChildFile ("portable.plinovabankpkg");
    const auto reference = bankBenchFolder().getChildFile ("reference.zip");
    for (auto _ : state)
    {
        std::map<juce::String, double> phases;
        BankPackage::ExportOptions options;
        options.includeMedia = true;
        BankPackage::ExportResult result;
        juce::String error;
        double progress = 0.0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BankPackage::exportBank (
            destination, bank, pointers, options, result, error, &progress, {}, nullptr,
            [&phases] (const juce::String& phase, double ms, const juce::String&) { phases[phase] += ms; });
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs = bench::sha256sumZip6Seconds (files, reference);
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["media_mib"] = (double) mediaBytes / (1 << 20);
        bench::reportVersusReference (state, ours, theirs, phases);
    }
}
BENCHMARK (BM_BankPortableExportVsSha256sumZip6)->Unit (benchmark::kSecond)->Iterations (1);

void BM_BankPlanVsUnzipSha256sum (benchmark::State& state)
{
    const auto package = bankBenchFolder().getChildFile ("portable.plinovabankpkg");
    if (! package.existsAsFile())
    {
        state.SkipWithError ("run BM_BankPortableExportVsSha256sumZip6 first");
        return;
    }
    for (auto _ : state)
    {
        BankPackage::ImportPlan plan;
        juce::String error;
        const BankPackage::LocalMediaMap map;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        BankPackage::buildImportPlanWithLocalMedia (package, {}, &map, plan, error, nullptr, nullptr);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs =
            bench::shellCommandSeconds ("unzip -p " + bench::shellQuoted (package) + " | sha256sum > /dev/null");
        state.counters["integrity_state"] = plan.integrityState;
        state.counters["ours_s"] = ours;
        state.counters["reference_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
    }
}
BENCHMARK (BM_BankPlanVsUnzipSha256sum)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

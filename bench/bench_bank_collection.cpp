// Bank collection speeds, measured side by side in one run: the import
// preview's descriptor reading and matching rule for a collection of 40 Banks
// of 72 cue pads against a Set of 40 Banks (budget: one 33 ms frame on the
// message thread, beside jq reading the same descriptor); a portable export of
// 4 Banks whose carts use 8 generated WAV files of 32 MiB (made with sox)
// against sha256sum plus zip -6 of the same files; and the extraction of that
// package into a fresh media store against unzip.

#include "BenchSupport.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankCollectionImportPreview.h"
#include "packages/BankCollectionPackage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

using namespace plinova;

namespace
{
// Pads share these files in rotation: the 288 pads of the portable export (4 Banks of 72) refer to
// each of the 8 files 36 times.
constexpr int collectionMediaFiles = 8;

juce::File collectionBenchFolder()
{
    // Being a function-local static, the folder is set up on the first call and is the same one
    // for every benchmark in the process, so the package written by the export is still there for
    // the extraction.
    static const bench::ScratchBenchFolder folder ("bankcollection");
    return folder.file;
}

// 16-bit stereo 48 kHz, 175 s of a tone with a little noise: about 32 MiB.
juce::File collectionMediaFile (int index)
{
    // The tone value rises with the index, from 220 for file 0 to 500 for file 7, so the files
    // differ in content. At 4 bytes per frame, 175 s at 48 kHz is 33,600,000 bytes.
    return bench::soxToneWav (collectionBenchFolder().getChildFile ("media/pad_" + juce::String (index) + ".wav"),
                              175, 220 + 40 * index);
}

// The two vectors run in parallel: carts[b] holds the pads of banks[b], so both must grow
// together.
struct CollectionContent
{
    std::vector<Bank> banks;
    std::vector<std::vector<Cart>> carts;

    // The returned pointers aim into this object's own carts. They dangle once it is destroyed or
    // one of its inner lists reallocates, so take them only after the content is fully built.
    std::vector<std::vector<const Cart*>> pointers() const
    {
        std::vector<std::vector<const Cart*>> lists;
        for (const auto& list : carts)
        {
            auto& pointerList = lists.emplace_back();
            for (const auto& cart : list)
                pointerList.push_back (&cart);
        }
        return lists;
    }
};

CollectionContent makeCollectionContent (int bankCount, int padsPerBank, bool withMedia)
{
    CollectionContent content;
    for (int b = 0; b < bankCount; ++b)
    {
        auto& bank = content.banks.emplace_back();
        // Ids start at 1 while index starts at 0; each cart below carries the id, not the index.
        bank.id = b + 1;
        bank.index = b;
        bank.name = "Bank " + juce::String (b + 1);
        // 8 rows by 9 columns give 72 cells, matching the 72 pads both callers ask for; change
        // them together.
        bank.gridRows = 8;
        bank.gridCols = 9;
        bank.stableBankId = "stable-" + juce::String (b);
        bank.bankFingerprint = "bankfp2:" + juce::String (b);
        auto& carts = content.carts.emplace_back();
        for (int i = 0; i < padsPerBank; ++i)
        {
            auto& cart = carts.emplace_back();
            cart.bankId = bank.id;
            cart.slot = i;
            cart.name = "Pad " + juce::String (i);
            // The file is picked by a running pad number: Bank 1, pad 3 gives (1 * 72 + 3) % 8 =
            // 3. Without media the path is only text, unique to each pad, and no file is created
            // for it.
            cart.filePath = withMedia ? collectionMediaFile ((b * padsPerBank + i) % collectionMediaFiles).getFullPathName()
                                      : "/music/bank" + juce::String (b) + "/pad" + juce::String (i) + ".wav";
        }
    }
    return content;
}

// Returns only success or failure; the error text and the result stay local and are dropped. The
// phases map may be null when the caller wants no breakdown.
bool writeCollection (const CollectionContent& content, const juce::File& destination, bool includeMedia,
                      std::map<juce::String, double>* phases)
{
    BankCollectionPackage::ExportOptions options;
    options.includeMedia = includeMedia;
    options.collectionName = "Bench";
    BankCollectionPackage::ExportResult result;
    juce::String error;
    return BankCollectionPackage::exportCollection (
        destination, "Bench Set", "bench-set", content.banks, content.pointers(), options, result, error, nullptr, {},
        nullptr, [phases] (const juce::String& phase, double ms, const juce::String&) {
            // Times are added up, so a phase reported more than once ends as its total; a new key
            // starts at 0.
            if (phases != nullptr)
                (*phases)[phase] += ms;
        });
}

void BM_CollectionPreviewMatchingFortyBanks (benchmark::State& state)
{
    const auto content = makeCollectionContent (40, 72, false);
    const auto package = collectionBenchFolder().getChildFile ("forty.plinovapkg");
    if (! writeCollection (content, package, false, nullptr))
    {
        state.SkipWithError ("export failed");
        return;
    }
    auto setBanks = content.banks; // the worst case: every Bank is compared with every Bank
    // Only the stable ids are made to differ, as in "other-stable-0"; names and fingerprints stay
    // equal to those in the package.
    for (auto& bank : setBanks)
        bank.stableBankId = "other-" + bank.stableBankId;

    for (auto _ : state)
    {
        // The timed span covers the duplicate count, the name table read and the matching, but not
        // the export or the preparation of setBanks.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        BankCollectionPackage::ImportPlan plan;
        plan.packageFile = package;
        countBankCollectionDuplicates (plan, setBanks);
        const auto table = readCollectionBankNameTable (package);
        int matches = 0;
        // Each of the 40 Banks adds at most 1, so matches can't exceed 40, however many Set Banks
        // fit it.
        for (const auto& bank : content.banks)
            matches += collectionBankMatchesSet (bank, table, setBanks) ? 1 : 0;
        const auto oursMs = juce::Time::getMillisecondCounterHiRes() - start;
        const auto theirs = bench::shellCommandSeconds (
            "unzip -p " + bench::shellQuoted (package)
            + " bank-collection/collection-export.json | jq -c '.banks[] | "
              "[.name, .bank_fingerprint, .source_stable_bank_id]' > /dev/null");
        // Counters are assigned, not summed, so the report shows the last of the three iterations.
        state.counters["matches"] = matches;
        state.counters["any_duplicate"] = plan.anyDuplicateCount;
        state.counters["ours_ms"] = oursMs;
        state.counters["frame_budget_ms"] = 33.0;
        // A value below 1 fits the frame: 16.5 ms would give 0.5.
        state.counters["budget_ratio"] = oursMs / 33.0;
        state.counters["reference_ms"] = theirs * 1000.0;
        state.counters["ratio"] = oursMs / (theirs * 1000.0);
    }
}
// The benchmark's own time column also includes the unzip and jq run, so compare the counters
// instead.
BENCHMARK (BM_CollectionPreviewMatchingFortyBanks)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_CollectionPortableExportVsSha256sumZip6 (benchmark::State& state)
{
    const auto content = makeCollectionContent (4, 72, true);
    juce::String files;
    juce::int64 mediaBytes = 0;
    for (int i = 0; i < collectionMediaFiles; ++i)
    {
        // Each path gets a leading space, which lets the list be appended straight after a
        // command's options.
        files << " " << bench::shellQuoted (collectionMediaFile (i));
        // Each file is counted once here, although many pads refer to it.
        mediaBytes += collectionMediaFile (i).getSize();
    }
    const auto destination = collectionBenchFolder().getChildFile ("portable.plinovapkg");
    const auto reference = collectionBenchFolder().getChildFile ("reference.zip");
    for (auto _ : state)
    {
        std::map<juce::String, double> phases;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = writeCollection (content, destination, true, &phases);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs = bench::sha256sumZip6Seconds (files, reference);
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["media_mib"] = (double) mediaBytes / (1 << 20);
        bench::reportVersusReference (state, ours, theirs, phases);
    }
}
// Benchmarks run in registration order, so this must stay above BM_CollectionExtractVsUnzip, which
// reads the package it writes.
BENCHMARK (BM_CollectionPortableExportVsSha256sumZip6)->Unit (benchmark::kSecond)->Iterations (1);

void BM_CollectionExtractVsUnzip (benchmark::State& state)
{
    const auto package = collectionBenchFolder().getChildFile ("portable.plinovapkg");
    // The package is missing when a filter selects this benchmark alone, so it skips with a
    // message rather than timing a failed extraction.
    if (! package.existsAsFile())
    {
        state.SkipWithError ("run BM_CollectionPortableExportVsSha256sumZip6 first");
        return;
    }
    for (auto _ : state)
    {
        const auto store = collectionBenchFolder().getChildFile ("store");
        const auto unzipped = collectionBenchFolder().getChildFile ("unzipped");
        // Both targets are emptied before the clock starts, so neither side meets files left by an
        // earlier pass.
        store.deleteRecursively();
        unzipped.deleteRecursively();
        std::vector<Bank> banks;
        std::vector<std::vector<Cart>> carts;
        BankCollectionPackage::ImportResult result;
        juce::String error;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BankCollectionPackage::extractPayload (package, store, banks, carts, result, error, nullptr,
                                                               nullptr);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs = bench::shellCommandSeconds ("unzip -q -o " + bench::shellQuoted (package) + " -d "
                                                        + bench::shellQuoted (unzipped));
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["copied"] = result.copiedCount;
        state.counters["ours_s"] = ours;
        state.counters["reference_s"] = theirs;
        // Below 1 means the extraction took less time than unzip; 2 s against 4 s gives 0.5.
        state.counters["ratio"] = ours / theirs;
    }
}
BENCHMARK (BM_CollectionExtractVsUnzip)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

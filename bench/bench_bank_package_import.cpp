// Bank package import beside the reference tools, measured side by side in one
// run, on a full 72-pad Bank whose pads each play their own generated WAV
// (72 files of about 3 MiB):
// - export: BankPackage::exportBank with media against sha256sum plus
//   zip -6 of the same 72 files;
// - import: the program opening the package (preview with its checksum
//   checks), the "Import" answer and the finished import with the Set saved,
//   against unzip of the package plus sha256sum of what came out;
// - the message-thread phases of that import ("mt_register_commit",
//   "mt_model_apply", "mt_save_history") and their sum against the 250 ms
//   stall-warning level.
// The import needs a display: run under xvfb-run.

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankPackage.h"
#include "platform/AppDataPaths.h"
#include "platform/X11WindowManagerAtoms.h"
#include "ui/CustomConfirmDialog.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

using namespace plinova;

namespace
{
// Builds a 72-pad Bank on generated WAV files, then times the program's export and import of it
// next to command-line tools doing like work on the same data. Both benchmarks share one scratch
// folder: the export leaves its package there and the import opens that package, so the export has
// to run first. The import drives a real MainComponent, with helpers that pump the message loop to
// press the dialog's button and to wait for the status text. Meanwhile a logger put in the
// program's place collects logged phase times, which become counters afterwards.
constexpr int importPads = 72;
constexpr int importSecondsPerFile = 16; // 16-bit stereo 48 kHz: about 3 MiB
constexpr double stallWarningMs = 250.0;

juce::File importBenchFolder()
{
    static const bench::ScratchBenchFolder folder ("bankimport");
    return folder.file;
}

// A tone of its own per pad with a little noise, so no two files are alike.
juce::File importMediaFile (int index)
{
    const auto file = importBenchFolder().getChildFile ("media/pad_" + juce::String (index) + ".wav");
    if (file.existsAsFile())
        return file;
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    // The writer owns the stream once created, and its destruction at return completes the WAV
    // header, so the caller's getSize sees the finished file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return file;
    // Seeding from the index makes a pad's noise the same in each run yet different between pads.
    // With the 0.4 tone the peak stays within 0.45, clear of clipping.
    std::mt19937 random ((unsigned) index + 1);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    juce::AudioBuffer<float> block (2, 48000);
    // Pad 0 gets a 180 Hz tone and pad 71 one of 180 + 7 * 71 = 677 Hz. The phase carries over
    // between blocks, so the tone has no jump at the seconds.
    const double step = juce::MathConstants<double>::twoPi * (180.0 + 7.0 * index) / 48000.0;
    double phase = 0.0;
    for (int second = 0; second < importSecondsPerFile; ++second)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto v = 0.4f * (float) std::sin (phase) + noise (random);
            phase += step;
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    return file;
}

juce::File importPackageFile()
{
    return importBenchFolder().getChildFile ("Bench.plinovabankpkg");
}

// Keeps the "[package.perf]" lines as phase -> ms (summed when repeated).
class PerfLineLogger final : public juce::Logger
{
public:
    std::map<juce::String, double> phases;

private:
    // Logger::writeToLog lands here while this logger is current. A line holding "
    // phase=mt_model_apply ms=12.5 " adds 12.5 under "mt_model_apply". The space before each
    // search text keeps longer keys with the same ending from matching, and a value that ends the
    // line is taken whole.
    void logMessage (const juce::String& line) override
    {
        if (! line.startsWith ("[package.perf]"))
            return;
        const auto phase = line.fromFirstOccurrenceOf (" phase=", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto ms = line.fromFirstOccurrenceOf (" ms=", false, false).upToFirstOccurrenceOf (" ", false, false);
        phases[phase] += ms.getDoubleValue();
    }
};

void BM_BankExport72VsSha256sumZip6 (benchmark::State& state)
{
    Bank bank;
    bank.id = 1;
    bank.name = "Bench";
    bank.stableBankId = "bench-bank";
    bank.gridRows = 8;
    bank.gridCols = 9;
    // Sized once up front: pointers holds addresses into this vector, and growing it would leave
    // them dangling.
    std::vector<Cart> carts (importPads);
    std::vector<const Cart*> pointers;
    juce::String files;
    juce::int64 mediaBytes = 0;
    for (int i = 0; i < importPads; ++i)
    {
        const auto media = importMediaFile (i);
        files << " " << bench::shellQuoted (media);
        mediaBytes += media.getSize();
        carts[(size_t) i].bankId = 1;
        carts[(size_t) i].slot = i;
        carts[(size_t) i].name = "Pad " + juce::String (i);
        carts[(size_t) i].filePath = media.getFullPathName();
        pointers.push_back (&carts[(size_t) i]);
    }

    const auto reference = importBenchFolder().getChildFile ("reference.zip");
    for (auto _ : state)
    {
        // The old package is removed before the clock starts, so its deletion is not part of the
        // measured time.
        importPackageFile().deleteFile();
        BankPackage::ExportOptions options;
        options.includeMedia = true;
        BankPackage::ExportResult result;
        juce::String error;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = BankPackage::exportBank (importPackageFile(), bank, pointers, options, result, error, nullptr, {},
                                                 nullptr, {});
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto theirs = bench::sha256sumZip6Seconds (files, reference);
        if (! ok)
            state.SkipWithError (error.toRawUTF8());
        state.counters["media_mib"] = (double) mediaBytes / (1 << 20);
        state.counters["ours_s"] = ours;
        state.counters["reference_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
        state.counters["ours_mib_per_s"] = (double) mediaBytes / (1 << 20) / ours;
    }
}
BENCHMARK (BM_BankExport72VsSha256sumZip6)->Unit (benchmark::kSecond)->Iterations (1);

// Pumps the message loop in 5 ms slices until a modal dialog with this title is up, then clicks
// the button with this text. Returns false when the time runs out, or at once when the dialog is
// there but has no such button.
bool pressDialogButton (const juce::String& title, const juce::String& text, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        auto* dialog = window != nullptr ? dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()) : nullptr;
        if (dialog != nullptr && dialog->getTitle() == title)
        {
            for (int i = 0; i < dialog->getNumButtons(); ++i)
                if (dialog->getButton (i)->getButtonText() == text)
                {
                    // The click is posted as a message, so true means it is queued; the caller
                    // must keep the loop running for it to act.
                    dialog->getButton (i)->triggerClick();
                    return true;
                }
            return false;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return false;
}

// The condition is tested before the deadline, so one that already holds gives true without
// pumping, even with a timeout of 0.
bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void BM_BankImport72VsUnzipSha256sum (benchmark::State& state)
{
    if (! importPackageFile().existsAsFile())
    {
        state.SkipWithError ("run BM_BankExport72VsSha256sumZip6 first");
        return;
    }
    // The comma operator interns the atoms before the framework starts. The static pointer makes
    // this happen once per process, and the framework then stays up until exit.
    static auto* framework = (internWindowManagerAtoms(), new juce::ScopedJuceInitialiser_GUI());
    juce::ignoreUnused (framework);
    setAppDataFolderOverride (importBenchFolder().getChildFile ("appdata"));
    auto main = std::make_unique<MainComponent> (juce::File());
    main->setSize (1280, 800);
    runUntil ([&main] { return main->currentSetFile().isNotEmpty() && ! main->isSetLoadBusy(); }, 20000);

    // After the program has put its own debug-log file in place.
    auto* programLogger = juce::Logger::getCurrentLogger();
    PerfLineLogger perf;
    // The Logger class keeps a bare pointer, so perf must be swapped out again before it goes out
    // of scope; programLogger is held for that.
    juce::Logger::setCurrentLogger (&perf);

    const auto unpacked = importBenchFolder().getChildFile ("unpacked");
    for (auto _ : state)
    {
        perf.phases.clear();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        main->previewImportBankPackage (importPackageFile());
        const bool pressed = pressDialogButton ("Import Plinova Bank Package", "Import", 120000);
        // A button that was not pressed skips the 300 s wait. Success is read from the status
        // text, so rewording its "Imported Bank" start would make this time out.
        const bool imported = pressed && runUntil ([&main] { return main->statusMessage().startsWith ("Imported Bank"); }, 300000);
        const auto ours = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        unpacked.deleteRecursively();
        // The && keeps sha256sum from running after a failed unzip, -o overwrites without a
        // prompt, and the + hands many files to one sha256sum process.
        const auto theirs = bench::shellCommandSeconds (
            "unzip -q -o " + bench::shellQuoted (importPackageFile()) + " -d " + bench::shellQuoted (unpacked)
            + " && find " + bench::shellQuoted (unpacked) + " -type f -exec sha256sum {} + > /dev/null");
        if (! imported)
            state.SkipWithError (("import did not finish: " + main->statusMessage()).toRawUTF8());

        // A phase that was not logged reads as 0 here, since operator[] creates the entry.
        const double register_ = perf.phases["mt_register_commit"];
        const double apply = perf.phases["mt_model_apply"];
        const double saveHistory = perf.phases["mt_save_history"];
        state.counters["package_mib"] = (double) importPackageFile().getSize() / (1 << 20);
        state.counters["ours_s"] = ours;
        state.counters["reference_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
        state.counters["mt_register_commit_ms"] = register_;
        state.counters["mt_model_apply_ms"] = apply;
        state.counters["mt_save_history_ms"] = saveHistory;
        state.counters["mt_total_ms"] = register_ + apply + saveHistory;
        // Phases of 20, 60 and 45 ms sum to 125 ms, which gives 50 % of the warning level.
        state.counters["mt_share_of_250ms_pct"] = (register_ + apply + saveHistory) / stallWarningMs * 100.0;
        for (const auto& [phase, ms] : perf.phases)
            if (! phase.startsWith ("mt_"))
                state.counters["phase_" + phase.toStdString() + "_ms"] = ms;
    }
    unpacked.deleteRecursively();
    // The program's logger goes back in before main is destroyed, so perf gets no lines from the
    // shutdown. Once the last messages are pumped, no logger stays set.
    juce::Logger::setCurrentLogger (programLogger);
    main.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (BM_BankImport72VsUnzipSha256sum)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

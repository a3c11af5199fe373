// The program's own files that a start reads on the message thread before
// its window: the settings file (a long-used one, one of 100,000 keys, and
// ones whose device state is past the XML reader's bounds: nested 50,000
// deep, 300,000 attribute names), and a restore journal left behind (64 MiB
// of line feeds, 64 MiB of whole records to undo, a 1 GiB line cut short).
// Each with the time it takes and the memory it adds at its peak (VmHWM
// above what was resident before, the heap's free memory given back first).
// The settings read beside xmllint's parse of the same file, the journal of
// records beside jq's parse of each of its records, each measured in the
// same run.

#include "BenchSupport.h"
#include "backup/RestoreApplyJournal.h"
#include "model/AppSettingsFile.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <unistd.h>

using namespace plinova;

namespace
{
juce::File scratch()
{
    static bench::ScratchBenchFolder folder ("startup-files");
    return folder.file;
}

// What is resident now, the peak starting afresh from it.
long residentAfresh()
{
    ::malloc_trim (0);
    bench::resetPeakResident();
    return bench::residentKiB();
}

double mibAbove (long residentBeforeKiB)
{
    return (double) (bench::peakResidentKiB() - residentBeforeKiB) / 1024.0;
}

// Settings of `keys` keys, as a long-used installation's: bus keys, layouts,
// device states (a value that is XML), names with accents.
juce::File settingsFileOf (int keys)
{
    const auto file = scratch().getChildFile ("Plinova-" + juce::String (keys) + ".settings");
    if (! file.existsAsFile())
    {
        juce::StringPairArray values (false);
        std::map<juce::String, juce::String> all;
        for (int i = 0; i < keys; ++i)
        {
            const auto n = juce::String (i);
            switch (i % 4)
            {
                case 0: all["bus." + n + ".enabled"] = "1"; break;
                case 1: all["layout." + n] = "{\"key\":\"F" + n + "\",\"cart\":" + n + "}"; break;
                case 2: all["device." + n] = "<DEVICESETUP deviceType=\"ALSA\" index=\"" + n + "\"/>"; break;
                default: all["name." + n] = juce::String::fromUTF8 ("Caf\xc3\xa9 ") + n; break;
            }
        }
        values.addMap (all);
        juce::String why;
        if (! writeAppSettingsFile (file, values, why))
            return {};
    }
    return file;
}

void SettingsFileRead (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto keys = (int) state.range (0);
    const auto file = settingsFileOf (keys);
    double peak = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto before = residentAfresh();
        state.ResumeTiming();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::StringPairArray values (false);
        juce::String why;
        if (! readAppSettingsFile (file, values, why) || values.size() != keys)
            state.SkipWithError ("settings not read");
        seconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.PauseTiming();
        peak = std::max (peak, mibAbove (before));
        state.ResumeTiming();
    }
    state.counters["keys"] = keys;
    state.counters["file_MiB"] = (double) file.getSize() / 1048576.0;
    state.counters["peak_added_MiB"] = peak;
    bench::reportVersusReference (state, seconds / (double) state.iterations(),
                                  bench::shellCommandSeconds ("xmllint --noout " + bench::shellQuoted (file)));
}
BENCHMARK (SettingsFileRead)->Arg (2000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);

// A settings file of 2,000 keys whose device state is past the XML reader's
// bounds, as the framework's writer keeps an XML value: 0 nested 50,000
// deep (350 KB), 1 an element of 300,000 attribute names, 2 300,000 names
// on as many elements. The read leaves that value out and keeps the others.
juce::File hostileSettingsFileOf (int kind)
{
    const auto file = scratch().getChildFile ("Plinova-hostile-" + juce::String (kind) + ".settings");
    if (! file.existsAsFile())
    {
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (int i = 0; i < 2000; ++i)
            text << "  <VALUE name=\"bus." << i << ".enabled\" val=\"1\"/>\n";
        text << "  <VALUE name=\"audioDeviceState\"><DEVICESETUP";
        if (kind == 0)
            text << ">" << juce::String::repeatedString ("<a>", 50000) << juce::String::repeatedString ("</a>", 50000)
                 << "</DEVICESETUP>";
        else
        {
            text << (kind == 2 ? ">" : "");
            for (int i = 0; i < 300000; ++i)
                text << (kind == 2 ? "<MIDIINPUT" : "") << " n" << i << "=\"\"" << (kind == 2 ? "/>" : "");
            text << (kind == 2 ? "</DEVICESETUP>" : "/>");
        }
        text << "</VALUE>\n</PROPERTIES>\n";
        if (! file.replaceWithText (text.toString()))
            return {};
    }
    return file;
}

void SettingsFileWithHostileValueRead (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto file = hostileSettingsFileOf ((int) state.range (0));
    double peak = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto before = residentAfresh();
        state.ResumeTiming();
        juce::StringPairArray values (false);
        juce::String why;
        juce::StringArray leftOut;
        if (! readAppSettingsFile (file, values, why, {}, &leftOut) || values.size() != 2000 || leftOut.size() != 1)
            state.SkipWithError ("the hostile value was not left out alone");
        state.PauseTiming();
        peak = std::max (peak, mibAbove (before));
        state.ResumeTiming();
    }
    state.counters["file_MiB"] = (double) file.getSize() / 1048576.0;
    state.counters["peak_added_MiB"] = peak;
}
BENCHMARK (SettingsFileWithHostileValueRead)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (3);

const std::string journalHeader =
    "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";
constexpr juce::int64 journalBytes = 64LL << 20;

// The journal a start finds, written afresh (the start sets it aside or
// removes it).
void writeJournal (const juce::File& journal, int kind)
{
    std::ofstream out (journal.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << journalHeader;
    if (kind == 0) // line feeds
    {
        const std::string feeds (1 << 20, '\n');
        for (juce::int64 written = 0; written < journalBytes; written += (juce::int64) feeds.size())
            out << feeds;
    }
    else if (kind == 1) // whole records of files to put back (none there any more)
    {
        const auto folder = scratch().getChildFile ("restored").getFullPathName().toStdString();
        juce::int64 written = 0;
        for (int i = 0; written < journalBytes; ++i)
        {
            const auto line = "{\"target\": \"" + folder + "/cue " + std::to_string (i) + ".wav\", \"rollback\": \"" + folder
                              + "/cue " + std::to_string (i) + ".wav.rollback-1\", \"had_original\": true}\n";
            out << line;
            written += (juce::int64) line.size();
        }
    }
    out.close();
    if (kind == 2) // a line of 1 GiB cut short (a file of holes)
        juce::ignoreUnused (::truncate (journal.getFullPathName().toRawUTF8(), (off_t) (1LL << 30)));
}

void JournalRecover (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto kind = (int) state.range (0);
    const auto journal = scratch().getChildFile (RestoreApplyJournal::fileName);
    double peak = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (const auto& left : scratch().findChildFiles (juce::File::findFiles, false, "*.unreadable-*"))
            left.deleteFile();
        writeJournal (journal, kind);
        const auto before = residentAfresh();
        state.ResumeTiming();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto recovery = RestoreApplyJournal::recover (journal, {});
        seconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.PauseTiming();
        peak = std::max (peak, mibAbove (before));
        const auto expected = kind == 1 ? RestoreApplyJournal::Recovery::Outcome::rolledBack
                                        : RestoreApplyJournal::Recovery::Outcome::unreadable;
        if (recovery.outcome != expected)
            state.SkipWithError ("not recovered as expected");
        state.ResumeTiming();
    }
    state.SetLabel (kind == 0 ? "64 MiB of line feeds" : kind == 1 ? "64 MiB of records to undo" : "1 GiB line cut short");
    state.counters["peak_added_MiB"] = peak;
    if (kind == 1)
    {
        writeJournal (journal, kind);
        bench::reportVersusReference (state, seconds / (double) state.iterations(),
                                      bench::shellCommandSeconds ("jq -c . " + bench::shellQuoted (journal) + " > /dev/null"));
        journal.deleteFile();
    }
}
BENCHMARK (JournalRecover)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

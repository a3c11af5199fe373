// The one JSON reader beside `jq empty` parsing the same file, in one run,
// each the best of its rounds; counter ratio = ours over jq's (jq reads every
// one of these texts whole).
//
// - JournalRecordOf300000Keys: the start's read of a restore journal whose
//   second record is one object of 300,000 members (the framework's parser
//   took 188 s over it; the reader refuses it at its member bound and the
//   journal is set aside).
// - Object300000Keys: the reader on that record alone.
// - LargestManifest: a package media manifest of 16 MiB, the largest text
//   the program reads, whole.
// - MostMembersEverywhere: 16 MiB of objects at the member bound (1,024
//   members each, the same names): the worst a text within the bounds costs.
// - JournalOfNewNames: a journal of 1,000 records, each with as many member
//   names as a text may hold (2,048), none held by another record, read
//   through the start's recovery. The names stay in the framework's
//   identifier pool until it is collected, and each insertion moves the
//   pool's names past it, so the reader collects it as names pile up.
#include "BenchSupport.h"
#include "backup/RestoreApplyJournal.h"
#include "common/JsonTestTexts.h"
#include "platform/BoundedJson.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

using namespace plinova;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

const std::string journalHeader = "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";

bench::ScratchBenchFolder& scratch()
{
    static bench::ScratchBenchFolder folder ("bounded-json");
    return folder;
}

// Ours and jq's best over the rounds, side by side.
void compareWithJq (benchmark::State& state, const juce::File& file, const std::function<void()>& ours)
{
    double best = 1e9, jq = 1e9;
    for (auto _ : state)
    {
        best = std::min (best, secondsOf (ours));
        jq = std::min (jq, bench::shellCommandSeconds ("jq empty " + bench::shellQuoted (file) + " > /dev/null 2>&1"));
        state.SetIterationTime (best);
    }
    state.counters["bytes"] = (double) file.getSize();
    bench::reportVersusReference (state, best, jq);
}

void parseFileExpecting (const juce::File& file, bool parses, benchmark::State& state)
{
    juce::var result;
    juce::String error;
    if (boundedJson::parseFile (file, result, error) != parses)
        state.SkipWithError (("unexpected outcome: " + error).toRawUTF8());
}

void JournalRecordOf300000Keys (benchmark::State& state)
{
    const auto folder = scratch().file.getChildFile ("journal-300000");
    const auto journal = folder.getChildFile (RestoreApplyJournal::fileName);
    const auto record = folder.getChildFile ("record.json");
    folder.createDirectory();
    const auto object = test::jsonObjectOfMembers (300000);
    writeBytes (record, object);
    compareWithJq (state, record, [&] {
        writeBytes (journal, journalHeader + object + "\n");
        const auto recovery = RestoreApplyJournal::recover (journal, {});
        if (recovery.outcome != RestoreApplyJournal::Recovery::Outcome::unreadable)
            state.SkipWithError ("the journal was not set aside");
        recovery.setAsideAs.deleteFile();
    });
}

void Object300000Keys (benchmark::State& state)
{
    const auto file = scratch().file.getChildFile ("object-300000.json");
    writeBytes (file, test::jsonObjectOfMembers (300000));
    compareWithJq (state, file, [&] { parseFileExpecting (file, false, state); });
}

void LargestManifest (benchmark::State& state)
{
    const auto file = scratch().file.getChildFile ("manifest.json");
    std::string manifest ("{\"media_format_version\": 1, \"export_mode\": \"with_media\", \"items\": [");
    for (int i = 0; manifest.size() < (size_t) boundedJson::maxTextBytes - 400; ++i)
    {
        const auto n = std::to_string (i);
        manifest += test::jsonSeparator (i) + "{\"original_path\": \"/home/alice/Audio/Cue " + n + ".wav\", \"original_filename\": \"Cue "
                    + n + ".wav\", \"package_path\": \"media/" + n + ".wav\", \"size_bytes\": 480000, \"missing\": false}";
    }
    writeBytes (file, manifest + "]}");
    compareWithJq (state, file, [&] { parseFileExpecting (file, true, state); });
}

void MostMembersEverywhere (benchmark::State& state)
{
    const auto file = scratch().file.getChildFile ("most-members.json");
    const auto object = test::jsonObjectOfMembers (boundedJson::maxObjectMembers);
    std::string text ("[");
    for (int i = 0; text.size() + object.size() + 4 < (size_t) boundedJson::maxTextBytes; ++i)
        text += test::jsonSeparator (i) + object;
    writeBytes (file, text + "]");
    compareWithJq (state, file, [&] { parseFileExpecting (file, true, state); });
}

void JournalOfNewNames (benchmark::State& state)
{
    const auto folder = scratch().file.getChildFile ("journal-names");
    const auto journal = folder.getChildFile (RestoreApplyJournal::fileName);
    const auto copy = folder.getChildFile ("records.json");
    folder.createDirectory();
    std::string bytes (journalHeader);
    // Two objects of names no other record holds: with their own two names,
    // as many names as a text may hold.
    const int half = boundedJson::maxMemberNames / 2 - 1;
    for (int record = 0; record < 1000; ++record)
        bytes += "{\"a\": " + test::jsonObjectOfMembers (half, 2 * half * record) + ", \"b\": "
                 + test::jsonObjectOfMembers (half, 2 * half * record + half) + "}\n";
    writeBytes (copy, bytes);
    compareWithJq (state, copy, [&] {
        writeBytes (journal, bytes);
        if (RestoreApplyJournal::recover (journal, {}).outcome != RestoreApplyJournal::Recovery::Outcome::rolledBack)
            state.SkipWithError ("the journal was not undone");
    });
}
} // namespace

BENCHMARK (JournalRecordOf300000Keys)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (Object300000Keys)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (LargestManifest)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (MostMembersEverywhere)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (JournalOfNewNames)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

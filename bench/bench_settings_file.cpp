// The read of the settings file beside `xmllint --noout` reading the same
// file, in one run, each the best of its rounds; counter ratio = ours over
// xmllint's (which parses every one of these files whole).
//
// - KeysAtTheBound: 1,048,575 values of "bus.<n>.enabled", the most a
//   settings file is read with (47 MB).
// - ValuesOfTooManyAttributes: 125,500 values of 65 attributes each
//   (66 MB, within the size bound): every value is past the bound of
//   attributes on one element and left out.
// - RealSized: 4,000 values of every kind, a long-used installation's file.
// - StartOfKeysAtTheBound: the start's work on the first of these: the
//   store reads the file, then saves one change (as the device state is at
//   every start) without parsing the file again, against one xmllint.
#include "BenchSupport.h"
#include "common/SettingsTestSupport.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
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

bench::ScratchBenchFolder& scratch()
{
    static bench::ScratchBenchFolder folder ("settings-file");
    return folder;
}

const char* const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
const char* const tail = "</PROPERTIES>\n";

juce::File keysAtTheBound()
{
    const auto file = scratch().file.getChildFile ("keys-at-the-bound.settings");
    if (! file.existsAsFile())
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
        out << head;
        for (int i = 0; i < appSettingsFileMaxValues; ++i)
            out << "  <VALUE name=\"bus." << i << ".enabled\" val=\"1\"/>\n";
        out << tail;
    }
    return file;
}

juce::File valuesOfTooManyAttributes()
{
    const auto file = scratch().file.getChildFile ("too-many-attributes.settings");
    if (! file.existsAsFile())
    {
        std::string attributes;
        for (int a = 0; a < 63; ++a)
            attributes += " a" + std::to_string (a) + "=\"x\"";
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
        out << head;
        for (int i = 0; i < 125500; ++i)
            out << "  <VALUE name=\"k" << i << "\" val=\"v\"" << attributes << "/>\n";
        out << tail;
    }
    return file;
}

juce::File realSized()
{
    const auto file = scratch().file.getChildFile ("real-sized.settings");
    if (! file.existsAsFile())
    {
        juce::StringPairArray values (false);
        for (int i = 0; i < 4000; ++i)
        {
            const auto n = juce::String (i);
            switch (i % 4)
            {
                case 0: values.set ("bus." + n + ".enabled", "1"); break;
                case 1: values.set ("layout." + n, "{\"key\":\"F" + n + "\",\"cart\":" + n + "}"); break;
                case 2: values.set ("device." + n, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:" + n + "\"/>"); break;
                default: values.set ("name." + n, juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab ") + n); break;
            }
        }
        juce::String why;
        writeAppSettingsFile (file, values, why);
    }
    return file;
}

void compareWithXmllint (benchmark::State& state, const juce::File& file, const std::function<void()>& ours)
{
    double best = 1e9, xmllint = 1e9;
    for (auto _ : state)
    {
        best = std::min (best, secondsOf (ours));
        xmllint = std::min (xmllint, bench::shellCommandSeconds ("xmllint --noout --huge " + bench::shellQuoted (file)
                                                                 + " > /dev/null 2>&1"));
        state.SetIterationTime (best);
    }
    state.counters["bytes"] = (double) file.getSize();
    bench::reportVersusReference (state, best, xmllint);
}

void readExpecting (benchmark::State& state, const juce::File& file, int values)
{
    juce::StringPairArray read (false);
    juce::String why;
    if (! readAppSettingsFile (file, read, why))
        state.SkipWithError (why.toRawUTF8());
    else if (read.size() != values)
        state.SkipWithError ("unexpected number of values");
}

void KeysAtTheBound (benchmark::State& state)
{
    const auto file = keysAtTheBound();
    compareWithXmllint (state, file, [&] { readExpecting (state, file, appSettingsFileMaxValues); });
}

void ValuesOfTooManyAttributes (benchmark::State& state)
{
    const auto file = valuesOfTooManyAttributes();
    compareWithXmllint (state, file, [&] { readExpecting (state, file, 0); });
}

void RealSized (benchmark::State& state)
{
    const auto file = realSized();
    compareWithXmllint (state, file, [&] { readExpecting (state, file, 4000); });
}

void StartOfKeysAtTheBound (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    test::ScopedAppDataFolder folder;
    const auto source = keysAtTheBound();
    compareWithXmllint (state, source, [&] {
        source.copyFileTo (appSettingsFile());
        juce::ApplicationProperties properties;
        configureAppSettingsProperties (properties);
        AppSettingsStore store (properties);
        if (store.getString ("bus.7.enabled") != "1" || ! store.setString ("bus.7.enabled", "0"))
            state.SkipWithError ("the start's read or write failed");
    });
}
} // namespace

BENCHMARK (KeysAtTheBound)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (ValuesOfTooManyAttributes)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (RealSized)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (StartOfKeysAtTheBound)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

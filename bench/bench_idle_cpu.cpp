// The program at rest: a Set of 960 pads (40 Banks x 24, every pad bound to
// library media, four of the cues on the first Bank long enough to stream)
// open, nothing playing. The real program is started with the Set, on the
// virtual output device; once the Set is open and its preloading has had
// time to finish, the process's CPU time (utime + stime of /proc/<pid>/stat)
// is read over 30 s. Beside it, over the same 30 s, the reference: a bare
// JUCE window of the same size (this program run with --reference-window),
// the floor any program on the framework pays on this platform.
//
// Counters: core_pct (CPU time over wall time, in per cent of one core),
// wakeups_per_s (context switches of all its threads per second), the same
// two for the reference, and x_reference (the program's CPU time over the
// reference's). The threads that woke most are listed on stdout. Run under a
// display (xvfb-run), with the program built next to the benchmarks.

#include "BenchFullSet.h"
#include "library/MediaLibrary.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace plinova;

constexpr int shortCueCount = 20;
constexpr int longCueCount = 4;
constexpr double measureSeconds = 30.0;
constexpr double settleSeconds = 20.0;

bool writeTone (const juce::File& file, double seconds, double frequency)
{
    const double rate = 48000.0;
    const int frames = (int) (rate * seconds);
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> block (2, 48000);
    for (int done = 0; done < frames; done += block.getNumSamples())
    {
        const int n = std::min (block.getNumSamples(), frames - done);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.3f * (float) std::sin (6.283185307179586 * frequency * (done + i) / rate));
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    return true;
}

// The profile the program starts in: the virtual output device chosen, the
// library holding the media, and a full Set file bound to it.
juce::File prepareProfile (const juce::File& home)
{
    const auto appData = home.getChildFile (".config/Plinova");
    appData.createDirectory();

    juce::XmlElement settings ("PROPERTIES");
    auto* device = settings.createNewChildElement ("VALUE");
    device->setAttribute ("name", "audioDeviceState");
    device->setAttribute ("val", "<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Virtual 16-Channel Output\" "
                                 "audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"/>");
    if (! settings.writeTo (appData.getChildFile ("Plinova.settings")))
        return {};

    const auto sources = home.getChildFile ("media-sources");
    sources.createDirectory();
    std::vector<std::pair<juce::String, juce::String>> media; // asset id, playable file
    MediaLibrary library;
    if (! library.openAt (appData))
        return {};
    for (int i = 0; i < shortCueCount + longCueCount; ++i)
    {
        const bool isLong = i >= shortCueCount;
        const auto file = sources.getChildFile ("cue-" + juce::String (i) + (isLong ? ".flac" : ".wav"));
        if (! writeTone (file, isLong ? 150.0 : 2.0 + i % 5, 110.0 * (1 + i % 7)))
            return {};
        const auto id = library.importFile (file, {});
        if (id.isEmpty())
            return {};
        media.emplace_back (id, library.getPlayableFilePath (id));
    }
    library.close();

    SetModel model;
    bench::fillFullSet (model);
    int n = 0;
    for (int bank = 0; bank < bench::fullBanks; ++bank)
        for (int slot = 0; slot < bench::padsPerBank; ++slot)
            if (auto* cart = model.findCart (bank, slot))
            {
                // The long cues on the first Bank's first pads; short ones elsewhere.
                const bool isLong = bank == 0 && slot < longCueCount;
                const auto& [id, path] = media[(size_t) (isLong ? shortCueCount + slot : n++ % shortCueCount)];
                cart->mediaAssetId = id;
                cart->filePath = path;
            }
    const auto setFile = home.getChildFile ("At Rest.plinova");
    SQLiteSetStore store;
    if (! store.open (setFile, SQLiteSetStore::ReadWrite) || ! store.save (model))
        return {};
    store.close();
    return setFile;
}

struct ThreadTimes
{
    std::string name;
    long long ticks = 0;
    long long switches = 0;
};

// utime + stime, in clock ticks, from a /proc stat file (of the process or
// of one of its threads).
long long ticksOf (const std::string& statFile)
{
    std::ifstream in (statFile);
    std::string line;
    std::getline (in, line);
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields (line.substr (close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoll (field);
        if (i == 15)
        {
            stime = std::stoll (field);
            break;
        }
    }
    return utime + stime;
}

long long processTicks (pid_t pid)
{
    return ticksOf ("/proc/" + std::to_string (pid) + "/stat");
}

std::map<int, ThreadTimes> threadTimes (pid_t pid)
{
    std::map<int, ThreadTimes> threads;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        const int tid = task.getFileName().getIntValue();
        ThreadTimes t;
        t.name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        t.ticks = ticksOf (task.getChildFile ("stat").getFullPathName().toStdString());
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.contains ("ctxt_switches:"))
                t.switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        threads[tid] = t;
    }
    return threads;
}

bool logHas (const juce::File& log, const juce::String& text)
{
    return log.existsAsFile() && log.loadFileAsString().contains (text);
}

// Starts a program with the given arguments and environment, its output
// dropped; -1 when it could not be started.
pid_t spawnQuiet (std::vector<std::string> arguments, std::vector<std::string> environment)
{
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    return spawned ? pid : -1;
}

void endProcess (pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
}

// What one process used over the measuring window.
struct Usage
{
    double corePct = 0.0;
    double wakeupsPerSecond = 0.0;
    std::vector<std::pair<std::string, double>> busiestThreads; // name (tid), wake-ups per second
};

class UsageMeter
{
public:
    explicit UsageMeter (pid_t pid) : pid_ (pid), threads_ (threadTimes (pid)), ticks_ (processTicks (pid)) {}

    Usage finish (double seconds) const
    {
        Usage usage;
        const double tickSeconds = 1.0 / (double) ::sysconf (_SC_CLK_TCK);
        usage.corePct = (double) (processTicks (pid_) - ticks_) * tickSeconds / seconds * 100.0;
        for (const auto& [tid, t] : threadTimes (pid_))
            if (auto it = threads_.find (tid); it != threads_.end())
            {
                const double wakeups = (double) (t.switches - it->second.switches) / seconds;
                usage.wakeupsPerSecond += wakeups;
                usage.busiestThreads.emplace_back (t.name + " (" + std::to_string (tid) + ")", wakeups);
            }
        std::sort (usage.busiestThreads.begin(), usage.busiestThreads.end(),
                   [] (const auto& a, const auto& b) { return a.second > b.second; });
        usage.busiestThreads.resize (std::min<size_t> (6, usage.busiestThreads.size()));
        return usage;
    }

private:
    pid_t pid_;
    std::map<int, ThreadTimes> threads_;
    long long ticks_;
};

void printUsage (const char* title, const Usage& usage)
{
    std::printf ("%s: %.2f %% of a core, %.0f wake-ups/s; busiest threads (wake-ups/s):\n", title, usage.corePct,
                 usage.wakeupsPerSecond);
    for (const auto& [name, wakeups] : usage.busiestThreads)
        std::printf ("  %-28s %8.1f\n", name.c_str(), wakeups);
}

// The reference: a bare JUCE window of the program's size, doing nothing.
// On this platform every JUCE window pays the framework's own timers (its
// vertical-blank timer among them), which no program built on it avoids.
int runReferenceWindow()
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::DocumentWindow window ("Reference", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setUsingNativeTitleBar (false);
    window.setSize (1280, 800);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

void BM_ProgramAtRestWithFullSet (benchmark::State& state)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto binary = self.getParentDirectory().getParentDirectory().getChildFile ("Plinova");
    if (! binary.existsAsFile())
        return state.SkipWithError ("Plinova not built next to the benchmarks");
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return state.SkipWithError ("no display: run under xvfb-run");

    for (auto _ : state)
    {
        bench::ScratchBenchFolder scratch ("idle-cpu");
        const auto home = scratch.file;
        const auto setFile = prepareProfile (home);
        if (setFile == juce::File())
            return state.SkipWithError ("could not prepare the profile");

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (! juce::String (*e).startsWith ("HOME=") && ! juce::String (*e).startsWith ("XDG_CONFIG_HOME="))
                env.push_back (*e);
        env.push_back (("HOME=" + home.getFullPathName()).toStdString());

        const pid_t pid = spawnQuiet ({ binary.getFullPathName().toStdString(), setFile.getFullPathName().toStdString() }, env);
        if (pid < 0)
            return state.SkipWithError ("spawn failed");
        const auto log = home.getChildFile (".config/Plinova/logs/plinova-debug-" + juce::String (pid) + ".log");
        bool open = false;
        for (int i = 0; i < 1200 && ! open; ++i) // up to 120 s on a loaded machine
        {
            juce::Thread::sleep (100);
            open = logHas (log, " phase=total ms=");
        }
        if (! open)
        {
            endProcess (pid);
            return state.SkipWithError ("the Set did not open");
        }
        const pid_t reference = spawnQuiet ({ self.getFullPathName().toStdString(), "--reference-window" }, env);
        juce::Thread::sleep ((int) (settleSeconds * 1000.0));

        // Both at once, so that both see the same load on the machine.
        const UsageMeter program (pid), window (reference);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep ((int) (measureSeconds * 1000.0));
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto programUsage = program.finish (seconds);
        const auto windowUsage = reference > 0 ? window.finish (seconds) : Usage {};
        state.SetIterationTime (seconds);
        endProcess (reference);
        endProcess (pid);

        state.counters["core_pct"] = programUsage.corePct;
        state.counters["wakeups_per_s"] = programUsage.wakeupsPerSecond;
        state.counters["reference_core_pct"] = windowUsage.corePct;
        state.counters["reference_wakeups_per_s"] = windowUsage.wakeupsPerSecond;
        state.counters["x_reference"] = windowUsage.corePct > 0.0 ? programUsage.corePct / windowUsage.corePct : 0.0;
        printUsage ("program at rest", programUsage);
        printUsage ("bare JUCE window", windowUsage);
    }
}
BENCHMARK (BM_ProgramAtRestWithFullSet)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--reference-window")
        return runReferenceWindow();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

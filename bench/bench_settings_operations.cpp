// Settings operations. One settings write (lock, re-read, save) of a file
// with a realistic set of keys, as a share of a 30 Hz frame; the pad
// assignment of a file with auto-trim (probe, decode, detector, model) on
// 10 s, 60 s and 5 min WAV, FLAC and MP3 files against `ffmpeg -af
// silencedetect` on the same file, side by side; and the MIDI note owner
// search over 10,240 cue pads.
// Counters: frame_share (time over 33.3 ms), frames_blocked (30 Hz frames the
// message thread is held), x_ffmpeg (ffmpeg's time over ours; 1 or more
// means the assignment is at most 1.0x ffmpeg's time).

#include "BenchSupport.h"

#include "cartwall/midi/TriggerConflicts.h"
#include "engine/ProgramAudioFormats.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "model/SetModel.h"
#include "platform/AppDataPaths.h"
#include "residency/CueDurationProbe.h"
#include "settings/PadAssignment.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;
constexpr double frameSeconds = 1.0 / 30.0;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A settings file as a long-used installation has it: device state XML,
// device profiles, 40 Set triggers, MIDI bindings and the plain keys.
void fillRealisticSettings (AppSettingsStore& store)
{
    store.applyBatch ([] (juce::PropertiesFile& props) {
        juce::String xml ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Studio Interface\" audioDeviceRate=\"48000\" "
                          "audioDeviceBufferSize=\"256\">");
        for (int i = 0; i < 16; ++i)
            xml << "<CHANNEL index=\"" << i << "\" enabled=\"1\"/>";
        xml << "</DEVICESETUP>";
        props.setValue ("audioDeviceState", xml);
        juce::String profiles ("[");
        for (int i = 0; i < 6; ++i)
            profiles << (i > 0 ? "," : "") << "{\"profileId\":\"p" << i << "\",\"deviceName\":\"Interface " << i
                     << "\",\"lastSuccessfulSampleRate\":48000,\"lastSuccessfulBlockSize\":256}";
        props.setValue ("audioDeviceProfiles", profiles + "]");
        juce::String triggers ("[");
        for (int i = 0; i < 40; ++i)
            triggers << (i > 0 ? ", " : "") << "{\"set\": \"set-" << i << "\", \"key\": \"F" << (1 + i % 12) << "\", \"ch\": 0, \"note\": " << i << "}";
        props.setValue ("set.triggers", triggers + "]");
        props.setValue ("midi.bindings", "1,0,7,-1;2,0,-1,36;3,0,-1,37;12,0,8,-1;18,0,9,-1;19,0,10,-1;");
        for (int bus = 0; bus < 6; ++bus)
        {
            props.setValue ("bus." + juce::String (bus) + ".start_channel", bus * 2);
            props.setValue ("bus." + juce::String (bus) + ".channel_count", 2);
            props.setValue ("bus." + juce::String (bus) + ".enabled", true);
        }
        for (const auto* key : { "hotkey.mode", "hotkeys.presetId", "app.master_volume", "app.phone_volume", "sidebar.collapsed",
                                 "cartwall.layout", "audio.processingPreset", "activeProfileId", "media.cachePath" })
            props.setValue (key, "1");
    });
}

void SettingsWrite (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const auto folder = bench::benchFolder ("settings-write");
    setAppDataFolderOverride (folder);
    juce::ApplicationProperties properties;
    configureAppSettingsProperties (properties);
    AppSettingsStore store (properties);
    fillRealisticSettings (store);
    state.counters["file_bytes"] = (double) folder.getChildFile ("Plinova.settings").getSize();

    double total = 0.0;
    int i = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const bool ok = store.setString ("app.master_volume", juce::String ((++i % 100) / 100.0, 6));
        total += secondsSince (start);
        if (! ok)
            state.SkipWithError ("settings write failed");
    }
    state.counters["frame_share"] = (total / (double) state.iterations()) / frameSeconds;
    setAppDataFolderOverride ({});
    folder.deleteRecursively();
}
BENCHMARK (SettingsWrite)->Unit (benchmark::kMillisecond)->Iterations (50);

juce::File cueFile (int seconds, const juce::String& extension)
{
    static juce::TemporaryFile folder ("assign-bench");
    folder.getFile().createDirectory();
    const auto file = folder.getFile().getChildFile ("cue-" + juce::String (seconds) + extension);
    if (! file.existsAsFile())
    {
        // One second of silence, the tone, one second of silence.
        juce::StringArray args { "ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=1",
                                 "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + juce::String (seconds - 2), "-f", "lavfi", "-i",
                                 "anullsrc=r=48000:cl=stereo:d=1", "-filter_complex",
                                 "[1]aformat=channel_layouts=stereo[t];[0][t][2]concat=n=3:v=0:a=1" };
        if (extension == ".wav")
            args.addArray ({ "-c:a", "pcm_s16le" });
        else if (extension == ".flac")
            args.addArray ({ "-c:a", "flac" });
        else
            args.addArray ({ "-c:a", "libmp3lame", "-b:a", "192k" });
        args.add (file.getFullPathName());
        juce::ChildProcess ffmpeg;
        if (ffmpeg.start (args))
            ffmpeg.waitForProcessToFinish (120000);
    }
    return file;
}

// Assigning a chosen file to a pad: the probe and the auto-trim decode (on
// the worker thread that measures a chosen file) and the model changes.
void AssignWithAutoTrim (benchmark::State& state, const char* extension)
{
    bench::initialiseQuietFrameworkOnce();
    const auto file = cueFile ((int) state.range (0), extension);
    auto formats = makeProgramAudioFormatManager();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        SetModel model;
        const auto start = Clock::now();
        PadAssignmentRequest request;
        request.file = file;
        request.durationSeconds = CueDurationProbe::probeNow (*formats, file);
        request.trim = chooseAssignmentTrim (true, std::nullopt, [&] { return analyseFileAutoTrim (*formats, file, padAutoTrimSettings()); });
        const auto outcome = applyPadAssignment (model, request);
        ours += secondsSince (start);
        if (outcome.cart == nullptr || ! outcome.trimApplied)
            state.SkipWithError ("the assignment found no trim");
        state.PauseTiming();
        theirs += bench::ffmpegSilenceDetectSeconds (file);
        state.ResumeTiming();
    }
    const double each = ours / (double) state.iterations();
    state.counters["frames_blocked"] = each / frameSeconds;
    if (ours > 0.0)
        state.counters["x_ffmpeg"] = theirs / ours;
}
BENCHMARK_CAPTURE (AssignWithAutoTrim, wav, ".wav")->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (AssignWithAutoTrim, flac, ".flac")->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (AssignWithAutoTrim, mp3, ".mp3")->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (2);

// 40 Banks of 256 pads, every pad with a file and a note; the asked note is
// nobody's, so the whole list is walked.
void DescribeNoteOwner10240Carts (benchmark::State& state)
{
    SetModel model;
    while ((int) model.banks.size() < SetModel::maxBanks)
        model.addBank();
    for (int b = 0; b < SetModel::maxBanks; ++b)
    {
        model.findBank (b)->gridRows = 16;
        model.findBank (b)->gridCols = 16;
        for (int slot = 0; slot < 256; ++slot)
        {
            auto* cart = model.getOrCreateCart (b, slot);
            cart->filePath = "/audio/cue.wav";
            cart->midiNote = slot % 120;
            cart->midiChannel = 1 + b % 15;
        }
    }
    std::vector<CcBinding> bindings { { CcAction::StopCuePads, 0, -1, 121 } };
    std::vector<SetTriggerBinding> triggers { { "set", "", 0, 122 } };
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto owner = describeNoteOwner (model, bindings, triggers, 127, 16, -1, -1, CcAction::None, {});
        total += secondsSince (start);
        benchmark::DoNotOptimize (owner);
    }
    state.counters["carts"] = (double) model.carts.size();
    state.counters["frame_share"] = (total / (double) state.iterations()) / frameSeconds;
}
BENCHMARK (DescribeNoteOwner10240Carts)->Unit (benchmark::kMicrosecond);
} // namespace

#pragma once

#include "platform/VirtualAudioIODeviceType.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace plinova::bench
{
// Swallows the program's log lines so they stay out of benchmark output.
class DropLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// A fresh folder "plinova-bench-<name>-<time>" in the temporary folder.
inline juce::File benchFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-bench-" + name + "-" + juce::String (juce::Time::currentTimeMillis()));
    folder.createDirectory();
    return folder;
}

// A benchFolder removed with everything in it when the program ends; hold it
// in a function-local static.
struct ScratchBenchFolder
{
    explicit ScratchBenchFolder (const juce::String& name) : file (benchFolder (name)) {}
    ~ScratchBenchFolder() { file.deleteRecursively(); }
    juce::File file;
};

// A path single-quoted for a shell command line.
inline juce::String shellQuoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// A 16-bit stereo 48 kHz WAV of `totalBytes` in all (header included) whose
// samples come from `sampleAt (n)`, n counting every sample of both channels.
template <typename SampleFunction>
void writeStereoWav16 (const juce::File& file, juce::int64 totalBytes, SampleFunction&& sampleAt)
{
    const auto dataBytes = totalBytes - 44;
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    out.write ("RIFF", 4);
    out.writeInt ((int) (dataBytes + 36));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    std::vector<juce::int16> block (1 << 18);
    juce::int64 written = 0, n = 0;
    while (written < dataBytes)
    {
        for (auto& sample : block)
            sample = sampleAt (n++);
        const auto count = juce::jmin ((juce::int64) (block.size() * sizeof (juce::int16)), dataBytes - written);
        out.write (block.data(), (size_t) count);
        written += count;
    }
}

// A 16-bit stereo 48 kHz WAV made by sox (kept when it is already there):
// `seconds` of a sine at `frequency` Hz with a little noise.
inline juce::File soxToneWav (const juce::File& file, int seconds, int frequency)
{
    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        const int rc = std::system (("sox -n -r 48000 -c 2 -b 16 " + shellQuoted (file) + " synth "
                                     + juce::String (seconds) + " sine " + juce::String (frequency)
                                     + " whitenoise vol 0.3 2>/dev/null")
                                        .toRawUTF8());
        juce::ignoreUnused (rc);
    }
    return file;
}

// Seconds a shell command line takes to run.
inline double shellCommandSeconds (const juce::String& commandLine)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const int rc = std::system (commandLine.toRawUTF8());
    juce::ignoreUnused (rc);
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

// The reference of the package exports: seconds sha256sum plus zip -6 take
// over `files` (quoted paths, each after a space) into a fresh `reference`.
inline double sha256sumZip6Seconds (const juce::String& files, const juce::File& reference)
{
    reference.deleteFile();
    return shellCommandSeconds ("sha256sum" + files + " > /dev/null && zip -q -6 -j " + shellQuoted (reference) + files);
}

// Our seconds beside the reference tool's, their ratio and each
// "[package.perf]" phase (ms) as counters.
inline void reportVersusReference (benchmark::State& state, double ours, double theirs,
                                   const std::map<juce::String, double>& phases = {})
{
    state.counters["ours_s"] = ours;
    state.counters["reference_s"] = theirs;
    state.counters["ratio"] = ours / theirs;
    for (const auto& [phase, ms] : phases)
        state.counters["phase_" + phase.toStdString() + "_ms"] = ms;
}

// The process's peak resident memory so far (VmHWM), in KiB.
inline long peakResidentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return 0;
}

// The process's resident memory now (VmRSS), in KiB.
inline long residentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return 0;
}

// Starts the peak (VmHWM) afresh from the resident memory now, so that
// peakResidentKiB measures one part of a run (Linux's clear_refs).
inline void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// Seconds `ffmpeg -af silencedetect` (-50 dB, 5 ms) takes over a file: the
// reference the silence auto-trim is measured against.
inline double ffmpegSilenceDetectSeconds (const juce::File& file)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess ffmpeg;
    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "info", "-nostats", "-i", file.getFullPathName(), "-af",
                                            "silencedetect=noise=-50dB:d=0.005", "-f", "null", "-" }))
        return 0.0;
    ffmpeg.readAllProcessOutput();
    ffmpeg.waitForProcessToFinish (120000);
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

// Starts JUCE's framework once for the process (kept alive: it is not torn
// down during static destruction) with the program's log lines swallowed.
inline void initialiseQuietFrameworkOnce()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* logger = new DropLogger();
    juce::ignoreUnused (framework);
    juce::Logger::setCurrentLogger (logger);
}

// Makes a virtual output device at 48 kHz the manager's current one, keeping
// the last few blocks it renders; answers the virtual type.
inline VirtualAudioIODeviceType* openVirtualOutput (juce::AudioDeviceManager& manager, const juce::String& name,
                                                   int outputChannels, int blockFrames,
                                                   VirtualAudioIODevice::ClockMode clockMode)
{
    auto* type = findVirtualAudioDeviceType (manager);
    VirtualAudioIODevice::Spec spec;
    spec.name = name;
    spec.numOutputChannels = outputChannels;
    spec.blockSize = blockFrames;
    spec.clockMode = clockMode;
    spec.captureFrames = 4 * blockFrames;
    spec.captureMode = VirtualAudioCapture::Mode::latestFrames;
    type->setDevices ({ spec });
    manager.setCurrentAudioDeviceType (VirtualAudioIODeviceType::typeName, true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.sampleRate = 48000.0;
    setup.bufferSize = blockFrames;
    manager.setAudioDeviceSetup (setup, true);
    return type;
}
} // namespace plinova::bench

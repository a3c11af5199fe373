#pragma once

#include "common/AudioFixtures.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/CueDurationProbe.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace plinova::test
{
// The duration probe of a file on a thread of its own, as a probe job runs
// (the file's walk is made there; the thread can be asked to stop, as a pool
// job can). Its answer is in `seconds` once it ended.
struct ProbeWalkThread : juce::Thread
{
    explicit ProbeWalkThread (juce::File f) : juce::Thread ("probe walk"), file (std::move (f)) {}
    ~ProbeWalkThread() override { stopThread (-1); }

    void run() override
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        seconds = CueDurationProbe::probeNow (formats, file);
    }

    const juce::File file;
    std::atomic<double> seconds { 0.0 };
};

// Ten minutes of pink noise at 48 kHz (28,800,000 frames) in a FLAC file
// from ffmpeg's encoder; false when it could not be made.
inline bool writeTenMinutesOfPinkNoiseFlac (const juce::File& file)
{
    return runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:duration=600:sample_rate=48000", "-c:a", "flac",
                        file.getFullPathName() });
}
} // namespace plinova::test

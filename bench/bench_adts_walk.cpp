// The count of a raw AAC (ADTS) stream's length: a decode of every packet to
// its end (its samples dropped), since only what a packet decodes to counts.
// Beside it ffmpeg's decode of the same file to no output, on one thread: the
// walk's time over ffmpeg's, in the same run, is the figure that holds on any
// machine. And a second's read 40 minutes in by a source that just opened the
// file, given the file's walk (it starts from the walk's place before the
// read), and by one that is not (it decodes there from the start, noting the
// places as it goes).
//
// At start ffmpeg encodes a minute of stereo pink noise at 48 kHz and 128
// kbit/s as ADTS; the file walked is an hour of it, the minute sixty times
// over, with 100,000 empty frame headers at its end.

#include "platform/FfmpegAudioSource.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace
{
struct WalkFile
{
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File hour;
    int64_t frames = 0; // what the minute's packets decode to, sixty times
    bool made = false;

    WalkFile()
    {
        folder = folderName.getFile();
        folder.createDirectory();
        const auto minute = folder.getChildFile ("minute.aac");
        juce::ChildProcess ffmpeg;
        if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "anoisesrc=color=pink:seed=3:duration=60:sample_rate=48000:amplitude=0.4", "-ac",
                                                "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", minute.getFullPathName() },
                            0)
            || ! ffmpeg.waitForProcessToFinish (120000) || ffmpeg.getExitCode() != 0)
            return;
        juce::MemoryBlock bytes;
        if (! minute.loadFileAsData (bytes))
            return;
        {
            juce::FileInputStream in (minute);
            plinova::FfmpegAudioSource source (in);
            if (source.walkToEnd() != plinova::FfmpegStreamWalk::End::whole)
                return;
            frames = source.countedFrames() * 60;
        }
        juce::MemoryOutputStream out;
        for (int i = 0; i < 60; ++i)
            out << bytes;
        // An empty frame: the first header with a frame length of 7.
        uint8_t bare[7];
        std::memcpy (bare, bytes.getData(), 7);
        bare[3] = (uint8_t) (bare[3] & 0xFC);
        bare[4] = 0;
        bare[5] = (uint8_t) ((bare[5] & 0x1F) | (7 << 5));
        for (int i = 0; i < 100000; ++i)
            out.write (bare, 7);
        hour = folder.getChildFile ("hour.aac");
        made = hour.replaceWithData (out.getData(), out.getDataSize());
    }

    ~WalkFile() { folder.deleteRecursively(); }
};

WalkFile& walkFile()
{
    static WalkFile file;
    return file;
}

void BM_AdtsWalk (benchmark::State& state)
{
    auto& file = walkFile();
    if (! file.made)
    {
        state.SkipWithError ("ffmpeg could not make the file");
        return;
    }
    int64_t counted = 0;
    for (auto _ : state)
    {
        juce::FileInputStream in (file.hour);
        plinova::FfmpegAudioSource source (in);
        source.walkToEnd();
        counted = source.countedFrames();
        benchmark::DoNotOptimize (counted);
    }
    if (counted != file.frames)
        state.SkipWithError ("the walk did not count the frames of the audio");
    state.SetBytesProcessed (state.iterations() * file.hour.getSize());
    state.counters["fileMB"] = (double) file.hour.getSize() / 1048576.0;
}

void BM_FfmpegDecode (benchmark::State& state)
{
    auto& file = walkFile();
    if (! file.made)
    {
        state.SkipWithError ("ffmpeg could not make the file");
        return;
    }
    for (auto _ : state)
    {
        juce::ChildProcess tool;
        if (! tool.start (juce::StringArray { "ffmpeg", "-v", "quiet", "-threads", "1", "-max_error_rate", "1", "-i",
                                              file.hour.getFullPathName(), "-f", "null", "-" },
                          0)
            || ! tool.waitForProcessToFinish (600000) || tool.getExitCode() != 0)
        {
            state.SkipWithError ("ffmpeg failed");
            return;
        }
    }
    state.SetBytesProcessed (state.iterations() * file.hour.getSize());
}

// A second read 40 minutes in by a fresh source, given the walk or not.
void BM_AdtsDeepRead (benchmark::State& state, bool walked)
{
    auto& file = walkFile();
    if (! file.made)
    {
        state.SkipWithError ("ffmpeg could not make the file");
        return;
    }
    std::shared_ptr<const plinova::FfmpegStreamWalk> walk;
    {
        juce::FileInputStream in (file.hour);
        plinova::FfmpegAudioSource source (in);
        source.walkToEnd();
        walk = source.walk();
    }
    const int64_t place = 48000LL * 2400;
    for (auto _ : state)
    {
        juce::FileInputStream in (file.hour);
        plinova::FfmpegAudioSource source (in);
        if (walked && walk != nullptr)
            source.useWalk (*walk);
        juce::MemoryBlock block;
        int frames = 0;
        int64_t start = 0, got = 0;
        if (! source.seekToFrame (place))
        {
            state.SkipWithError ("the seek failed");
            return;
        }
        while (got < 48000 && source.readBlock (block, frames, start) == plinova::FfmpegAudioSource::BlockResult::block)
            got += frames;
        if (got < 48000)
        {
            state.SkipWithError ("the read failed");
            return;
        }
    }
}
} // namespace

BENCHMARK (BM_AdtsWalk)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (BM_FfmpegDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK_CAPTURE (BM_AdtsDeepRead, walkedBefore, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (BM_AdtsDeepRead, notWalked, false)->Unit (benchmark::kMillisecond)->UseRealTime();

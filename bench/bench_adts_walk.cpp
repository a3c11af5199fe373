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
//
// And the walk of 130 MB of tiny packets (11 bytes of silence each, mono at
// 48 kHz: 12 million packets, 70 hours), as a pad's walk makes it, bounded in
// its work (aacWalkWork): its time over ffmpeg's decode of the whole file in
// the same run, and the share of the packets it decoded before it stopped.

#include "engine/AacWalkCache.h"
#include "platform/FfmpegAudioSource.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>

namespace
{
// Runs ffmpeg quietly with the given arguments; true when it made its output.
bool ffmpegMakes (const juce::StringArray& args)
{
    juce::StringArray command { "ffmpeg", "-v", "error", "-y" };
    command.addArray (args);
    juce::ChildProcess ffmpeg;
    return ffmpeg.start (command, 0) && ffmpeg.waitForProcessToFinish (120000) && ffmpeg.getExitCode() == 0;
}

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
        if (! ffmpegMakes ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=3:duration=60:sample_rate=48000:amplitude=0.4", "-ac", "2",
                             "-c:a", "aac", "-b:a", "128k", "-f", "adts", minute.getFullPathName() }))
            return;
        juce::MemoryBlock bytes;
        if (! minute.loadFileAsData (bytes))
            return;
        {
            juce::FileInputStream in (minute);
            plinova::FfmpegAudioSource source (in);
            if (! source.walkToEnd())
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

// 130 MB of the 11-byte packets ffmpeg's encoder makes of silence.
struct TinyPackets
{
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File file;
    int64_t packets = 0;
    bool made = false;

    TinyPackets()
    {
        folder = folderName.getFile();
        folder.createDirectory();
        const auto silence = folder.getChildFile ("silence.aac");
        if (! ffmpegMakes ({ "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "2", "-c:a", "aac", "-b:a", "8k", "-f", "adts",
                             silence.getFullPathName() }))
            return;
        juce::MemoryBlock bytes;
        if (! silence.loadFileAsData (bytes) || bytes.getSize() < 200)
            return;
        // The sixth packet: past the first, which holds more.
        const auto* b = static_cast<const uint8_t*> (bytes.getData());
        size_t at = 0;
        for (int i = 0; i < 5; ++i)
            at += (size_t) (((b[at + 3] & 0x03) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5));
        const auto length = (size_t) (((b[at + 3] & 0x03) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5));
        if (length != 11)
            return;
        packets = (int64_t) 130 * 1000 * 1000 / (int64_t) length;
        juce::MemoryOutputStream out ((size_t) packets * length + 16);
        for (int64_t i = 0; i < packets; ++i)
            out.write (b + at, length);
        file = folder.getChildFile ("tiny-packets.aac");
        made = file.replaceWithData (out.getData(), out.getDataSize());
    }

    ~TinyPackets() { folder.deleteRecursively(); }
};

void BM_AdtsWalkOfTinyPackets (benchmark::State& state)
{
    static TinyPackets tiny;
    if (! tiny.made)
    {
        state.SkipWithError ("ffmpeg could not make the file");
        return;
    }
    const auto msSince = [] (std::chrono::steady_clock::time_point start)
    { return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count(); };
    double walkMs = 0.0, ffmpegMs = 0.0;
    int64_t work = 0, bound = 0;
    bool ranOut = true;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        {
            juce::FileInputStream in (tiny.file);
            plinova::FfmpegAudioSource source (in);
            bound = plinova::aacWalkWork (tiny.file.getSize(), source.getSampleRate());
            source.walkToEnd (bound);
            const auto walk = source.walk();
            ranOut = ranOut && walk != nullptr && walk->end == plinova::FfmpegStreamWalk::End::workRanOut;
            if (walk != nullptr)
                work = walk->work;
        }
        walkMs += msSince (start);

        start = std::chrono::steady_clock::now();
        juce::ChildProcess tool;
        if (! tool.start (juce::StringArray { "ffmpeg", "-v", "quiet", "-threads", "1", "-max_error_rate", "1", "-i",
                                              tiny.file.getFullPathName(), "-f", "null", "-" },
                          0)
            || ! tool.waitForProcessToFinish (1200000) || tool.getExitCode() != 0)
        {
            state.SkipWithError ("ffmpeg failed");
            return;
        }
        ffmpegMs += msSince (start);
    }
    if (! ranOut)
        state.SkipWithError ("the walk did not stop at its bound");
    const double n = (double) std::max<int64_t> (1, state.iterations());
    state.counters["fileMB"] = (double) tiny.file.getSize() / 1.0e6;
    state.counters["packets"] = (double) tiny.packets;
    state.counters["bound_packets"] = (double) bound;
    state.counters["walked_share"] = (double) work / (double) tiny.packets;
    state.counters["ms_walk"] = walkMs / n;
    state.counters["ms_ffmpeg"] = ffmpegMs / n;
    state.counters["walk_ratio"] = walkMs / std::max (ffmpegMs, 1e-9);
}

BENCHMARK (BM_AdtsWalk)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (BM_AdtsWalkOfTinyPackets)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_FfmpegDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK_CAPTURE (BM_AdtsDeepRead, walkedBefore, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (BM_AdtsDeepRead, notWalked, false)->Unit (benchmark::kMillisecond)->UseRealTime();

// A press on a cue trimmed 40 minutes into an hour of FLAC not walked yet:
// what it costs the message thread, beside a press at the file's start
// (BM_PressOnTheMessageThread), and, with 1, 3 or 8 pads of the file, the
// time from the press until its start is read and the cue can start
// (PendingPressReader: the one walk of the file from its start to 40:00,
// then the 2 s head decoded from the walk's place before it and handed to
// the message thread). As when a Set of such pads has just opened and one of
// them is pressed at once, each pad's head job (PreloadWorker, on its decode
// threads) is queued just before the press: every head reads its start at
// 40:00 from the same walk, waited for or taken up, so the press waits for
// about one decode of the file to 40:00 however many pads use it. A press
// may not read that far on the message thread: the frames' own numbers are
// not trusted, so whatever reaches 40:00 decodes the 40 minutes before it.
// Each run presses a copy of the file made for it (a file not walked; the
// copy is not timed) and, untimed, waits for the head jobs and the walk it
// started (to the file's end) before the next.
//
// Beside it, in the same run, the reference decoders decoding the same 40
// minutes to nothing, each the fastest of three runs: "flac -d
// --until=40:00" (libFLAC) and "ffmpeg -threads 1 -t 2400 ... -f null". The
// counters give our time over each (ratio_flac, ratio_ffmpeg), the figure
// that holds on any machine, and the FLAC frames all decoders decoded in a
// run over the frames of the file (file_decodes: the walk to the end is one).
//
// The file: an hour of 44.1 kHz 16-bit stereo music-like audio (tones that
// swell and fade, with a little noise), written once at start by libFLAC at
// level 5 in blocks of 4,096; the heads are made at 48 kHz.

#include "BenchSupport.h"

#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/HotStartHead.h"
#include "residency/PendingPressReader.h"
#include "residency/PreloadWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{
using namespace plinova;

constexpr int kFileRate = 44100;
constexpr int64_t kFileFrames = (int64_t) kFileRate * 3600;
constexpr int kTrimStartMs = 40 * 60 * 1000;

struct HourOfFlac
{
    bench::ScratchBenchFolder folder { "pending-press" };
    juce::File file = folder.file.getChildFile ("hour.flac");
    bool ok = test::encodeFlac (file, test::Signal::music, 2, 16, kFileRate, 4096, 5, kFileFrames);
};

HourOfFlac& hourOfFlac()
{
    static HourOfFlac files;
    return files;
}

// The fastest of three runs of the command, in seconds; 0 when it fails.
double fastestOfThree (const juce::StringArray& command)
{
    double best = 0.0;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess tool;
        if (! tool.start (command, 0) || ! tool.waitForProcessToFinish (600000) || tool.getExitCode() != 0)
            return 0.0;
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        best = run == 0 ? seconds : std::min (best, seconds);
    }
    return best;
}

// The reference decoders' times for the 40 minutes, once for the run.
struct References
{
    double flacSeconds = 0.0;
    double ffmpegSeconds = 0.0;
};

const References& references (const juce::String& path)
{
    static const References measured {
        fastestOfThree ({ "flac", "-d", "-s", "-f", "--until=40:00", "-o", "/dev/null", path }),
        fastestOfThree ({ "ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-t", "2400", "-i", path, "-f", "null", "-" })
    };
    return measured;
}

void BM_PendingPressStartFortyMinutesIn (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    const int pads = (int) state.range (0);
    auto& hour = hourOfFlac();
    if (! hour.ok)
    {
        state.SkipWithError ("the FLAC file could not be written");
        return;
    }
    const auto& refs = references (hour.file.getFullPathName());

    PendingPressReader reader;
    PreloadWorker worker (nullptr);
    worker.setSampleRate (48000.0);
    int headsBack = 0;
    worker.setHeadCallback ([&] (PreloadWorker::Result&&) { ++headsBack; });
    std::unique_ptr<SampleBuffer> head;
    double ourSeconds = 0.0;
    double decodes = 0.0;
    int runs = 0;
    uint64_t press = 0;
    const double fileFrames = (double) ((kFileFrames + 4095) / 4096);
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto copy = hour.folder.file.getChildFile ("press-" + juce::String (++press) + ".flac");
        if (! hour.file.copyFileTo (copy))
        {
            state.SkipWithError ("the copy failed");
            return;
        }
        head.reset();
        headsBack = 0;
        bool delivered = false;
        reader.onResult = [&] (PendingPressReader::Result&& result)
        {
            head = std::move (result.head);
            delivered = true;
        };
        PendingPressReader::Request request;
        request.press = press;
        request.cartId = 1;
        request.file = copy;
        request.rate = 48000.0;
        request.maxHeadFrames = 96000;
        request.trimStartMs = kTrimStartMs;
        const auto decodedBefore = FlacFrameDecoder::framesWrittenByAll();
        state.ResumeTiming();

        for (int pad = 1; pad <= pads; ++pad)
            worker.enqueueHead (pad, copy, 96000, 30.0, kTrimStartMs, -1);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        reader.read (request);
        if (! test::runMessageLoopUntil ([&] { return delivered; }, 600000) || head == nullptr)
        {
            state.SkipWithError ("the press's start was not read");
            return;
        }
        ourSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        ++runs;

        state.PauseTiming();
        test::runMessageLoopUntil ([&] { return reader.isIdle() && worker.isIdle() && headsBack == pads; }, 600000);
        decodes += (double) (FlacFrameDecoder::framesWrittenByAll() - decodedBefore) / fileFrames;
        copy.deleteFile();
        state.ResumeTiming();
    }
    if (runs == 0)
        return;
    const double ours = ourSeconds / runs;
    state.counters["pads"] = pads;
    state.counters["ours_s"] = ours;
    state.counters["flac_s"] = refs.flacSeconds;
    state.counters["ffmpeg_s"] = refs.ffmpegSeconds;
    if (refs.flacSeconds > 0.0)
        state.counters["ratio_flac"] = ours / refs.flacSeconds;
    if (refs.ffmpegSeconds > 0.0)
        state.counters["ratio_ffmpeg"] = ours / refs.ffmpegSeconds;
    state.counters["file_decodes"] = decodes / runs;
    state.counters["fileMB"] = (double) hour.file.getSize() / 1048576.0;
}
} // namespace

// What a press costs the message thread (the head a press decodes there,
// SampleCache::getOrDecodeHead), on the same hour of FLAC not walked: at the
// file's start (argument 0), where it decodes its two seconds, and 40
// minutes in (argument 2400), where it decides to be kept without decoding
// the file: its start is read by the PendingPressReader. The counter
// samples_decoded is what the press decoded on this thread, per press.
void BM_PressOnTheMessageThread (benchmark::State& state)
{
    bench::initialiseQuietFrameworkOnce();
    auto& hour = hourOfFlac();
    if (! hour.ok)
    {
        state.SkipWithError ("the FLAC file could not be written");
        return;
    }
    const int trimStartMs = (int) state.range (0) * 1000;
    const auto formats = makeProgramAudioFormatManager();
    const auto decodedBefore = FlacFrameDecoder::samplesWrittenOnThisThread();
    int64_t presses = 0, kept = 0;
    for (auto _ : state)
    {
        bool beyond = false;
        auto head = decodeHeadBuffer (*formats, hour.file, 48000.0, 96000, trimStartMs, -1, 0.0, nullptr, HeadLengthWalk::forPress, &beyond);
        benchmark::DoNotOptimize (head);
        ++presses;
        kept += beyond ? 1 : 0;
    }
    if (presses == 0)
        return;
    state.counters["samples_decoded"] = (double) (FlacFrameDecoder::samplesWrittenOnThisThread() - decodedBefore) / (double) presses;
    state.counters["kept"] = (double) kept / (double) presses;
}

BENCHMARK (BM_PressOnTheMessageThread)->Arg (0)->Arg (2400)->Unit (benchmark::kMillisecond);

BENCHMARK (BM_PendingPressStartFortyMinutesIn)->Arg (1)->Arg (3)->Arg (8)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
